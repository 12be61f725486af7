using System;
using System.Runtime.InteropServices;

namespace KorvaneInterop
{
    /// <summary>The library's object; destroyed once, when released.</summary>
    internal sealed class Handle : SafeHandle
    {
        private Handle() : base(IntPtr.Zero, true) { }

        public override bool IsInvalid
        {
            get { return handle == IntPtr.Zero; }
        }

        protected override bool ReleaseHandle()
        {
            Native.korvane_destroy(handle);
            return true;
        }
    }
}
