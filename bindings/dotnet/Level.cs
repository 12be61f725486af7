namespace KorvaneInterop
{
    /// <summary>Whether a module is wrapped by another.</summary>
    public enum Level
    {
        /// <summary>A module in its own right.</summary>
        NotWrapped = 0,
        /// <summary>A module that another module wraps.</summary>
        Wrapped = 1,
    }
}
