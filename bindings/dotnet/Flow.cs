namespace KorvaneInterop
{
    /// <summary>The data flow of a module's endpoint.</summary>
    public enum Flow
    {
        /// <summary>A render endpoint.</summary>
        Render = 0,
        /// <summary>A capture endpoint.</summary>
        Capture = 1,
        /// <summary>The record names no flow.</summary>
        NotSet = 3,
    }
}
