using System;

namespace KorvaneInterop
{
    /// <summary>A layout, a value or a block that does not fit: a layout file that is not a layout, a field
    /// given a value it cannot hold, a block the layout does not describe. The message names the field;
    /// nothing was written.</summary>
    public sealed class LayoutException : Exception
    {
        /// <summary>A refusal with its text.</summary>
        /// <param name="message">What is wrong, naming the field.</param>
        public LayoutException(string message) : base(message)
        {
        }
    }
}
