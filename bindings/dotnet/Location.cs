namespace KorvaneInterop
{
    /// <summary>Where a catalogued module runs, with the numbers the library's log dump prints.</summary>
    public enum Location
    {
        /// <summary>Not known.</summary>
        Unknown = 0,
        /// <summary>A firmware module on the audio DSP.</summary>
        FW = 1,
        /// <summary>An audio processing object.</summary>
        APO = 2,
    }
}
