using System;

namespace KorvaneInterop
{
    /// <summary>A call that did not happen, with the library's text as its message and the C interface's
    /// result as <see cref="Code"/>.</summary>
    public sealed class KorvaneException : Exception
    {
        /// <summary>The operation failed; the message is the library's error text.</summary>
        public const int Failed = 0;
        /// <summary>The library raised an exception, caught at the C interface; the message is its text.</summary>
        public const int ExceptionInLibrary = -1;
        /// <summary>The C interface refused an argument before the library was called.</summary>
        public const int BadArgument = -2;
        /// <summary>A block larger than the buffer given; <see cref="Korvane.Get(string, string)"/> asks again.</summary>
        public const int MoreData = -3;
        /// <summary>The handle was not a live one (the object is disposed or being disposed); nothing was
        /// done.</summary>
        public const int Misuse = -4;

        /// <summary>A failure with the library's text and the C interface's result.</summary>
        /// <param name="message">The library's text.</param>
        /// <param name="code">The C interface's result: <see cref="Failed"/>, <see cref="ExceptionInLibrary"/> or
        /// <see cref="BadArgument"/>.</param>
        /// <param name="inner">What the logger threw during the call, if it threw.</param>
        public KorvaneException(string message, int code, Exception inner = null) : base(message, inner)
        {
            Code = code;
        }

        /// <summary>The C interface's result: <see cref="Failed"/>, <see cref="ExceptionInLibrary"/> or
        /// <see cref="BadArgument"/>.</summary>
        public int Code { get; private set; }
    }
}
