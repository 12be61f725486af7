namespace KorvaneInterop
{
    /// <summary>The effect stage of a module.</summary>
    public enum ModuleType
    {
        /// <summary>Local effect.</summary>
        LFX = 0,
        /// <summary>Stream effect.</summary>
        SFX = 1,
        /// <summary>Mode effect.</summary>
        MFX = 2,
        /// <summary>Endpoint effect.</summary>
        EFX = 3,
    }
}
