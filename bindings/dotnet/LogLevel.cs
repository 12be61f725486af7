namespace KorvaneInterop
{
    /// <summary>The level of a message the library logs.</summary>
    public enum LogLevel : byte
    {
        /// <summary>Progress and information.</summary>
        Info = 0,
        /// <summary>An error.</summary>
        Error = 1,
    }
}
