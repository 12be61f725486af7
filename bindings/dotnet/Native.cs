// The C interface (korvane_c.h) as P/Invoke declares it, and the UTF-8 text
// conversions at its edge.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace KorvaneInterop
{
    internal static class Native
    {
        private const string Library = "korvane_c";
        // The interface version these declarations follow (KORVANE_C_INTERFACE_VERSION).
        internal const uint InterfaceVersion = 2;
        internal const int Ok = 1;

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void Logger(IntPtr context, byte level, IntPtr text, UIntPtr length);

        [StructLayout(LayoutKind.Sequential)]
        internal struct Text
        {
            public IntPtr Data;
            public UIntPtr Length;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct ModuleRecord
        {
            public int Location;
            public int Level;
            public int Type;
            public int Flow;
            public uint PropertyPinId;
            public Text ModuleGuid;
            public Text DeviceId;
            public Text EndpointName;
            public Text EndpointGuid;
            public Text Path;
            public Text NoPathReason;
        }

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern uint korvane_interface_version();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr korvane_library_version();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern Handle korvane_create();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_destroy(IntPtr handle);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_set_logger(Handle handle, Logger logger, IntPtr context);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_init(Handle handle, byte[] error, UIntPtr errorSize, out UIntPtr needed);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_set_parameters(Handle handle, byte[] path, byte[] parameterId, byte[] data,
                                                          ulong size, byte[] error, UIntPtr errorSize,
                                                          out UIntPtr needed);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_get_parameters(Handle handle, byte[] path, byte[] parameterId,
                                                          [Out] byte[] data, ulong size, byte[] error,
                                                          UIntPtr errorSize, out UIntPtr needed);

        // data null asks for the block's size only; a buffer too small gets KORVANE_MORE_DATA and the size.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_read_parameters(Handle handle, byte[] path, byte[] parameterId,
                                                           [Out] byte[] data, ref ulong size, byte[] error,
                                                           UIntPtr errorSize, out UIntPtr needed);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_set_module_status(Handle handle, byte[] path, byte status, byte[] error,
                                                             UIntPtr errorSize, out UIntPtr needed);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_get_module_status(Handle handle, byte[] path, out byte status,
                                                             byte[] error, UIntPtr errorSize, out UIntPtr needed);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_catalogue(Handle handle, out UIntPtr count, out byte windows81OrLater,
                                                     byte[] error, UIntPtr errorSize, out UIntPtr needed);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int korvane_catalogue_module(Handle handle, UIntPtr index, out ModuleRecord module,
                                                            byte[] error, UIntPtr errorSize, out UIntPtr needed);

        // Text in: UTF-8 with its terminating zero; a lone surrogate is refused
        // rather than sent as another character, and a NUL, where the library
        // would read the text's end, rather than sent as a shorter text.
        private static readonly UTF8Encoding Strict = new UTF8Encoding(false, true);

        internal static byte[] Utf8(string text, string what)
        {
            if (text == null) throw new ArgumentNullException(what);
            int nul = text.IndexOf('\0');
            if (nul >= 0)
            {
                throw new ArgumentException(string.Format(
                    "{0} holds a NUL character (at index {1}), where the library would read its end", what, nul), what);
            }
            byte[] encoded = Strict.GetBytes(text);
            Array.Resize(ref encoded, encoded.Length + 1);
            return encoded;
        }

        internal static string FromUtf8(IntPtr data, UIntPtr length)
        {
            if (data == IntPtr.Zero) return null;
            byte[] bytes = new byte[checked((int)length.ToUInt64())];
            Marshal.Copy(data, bytes, 0, bytes.Length);
            return Encoding.UTF8.GetString(bytes);
        }

        internal static string FromUtf8(Text text)
        {
            return FromUtf8(text.Data, text.Length);
        }

        // A zero-terminated text in a buffer of ours.
        internal static string FromBuffer(byte[] buffer)
        {
            int end = Array.IndexOf(buffer, (byte)0);
            return Encoding.UTF8.GetString(buffer, 0, end < 0 ? buffer.Length : end);
        }
    }
}
