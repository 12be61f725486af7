// Korvane from C#: P/Invoke over the C interface (korvane_c.h). The library
// is korvane_c.dll on Windows, libkorvane_c.so on Linux, found where the
// platform finds native libraries (beside the program, or on the library path).
//
//     using (var k = new KorvaneInterop.Korvane((level, text) => Console.WriteLine(text)))
//     {
//         k.Init();
//         foreach (var module in k.Modules()) Console.WriteLine(module.Path);
//     }
//
// Every failure throws KorvaneException with the library's own text.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Text;

namespace KorvaneInterop
{
    public enum Location { Unknown = 0, FW = 1, APO = 2 }
    public enum Level { NotWrapped = 0, Wrapped = 1 }
    public enum ModuleType { LFX = 0, SFX = 1, MFX = 2, EFX = 3 }
    public enum Flow { Render = 0, Capture = 1, NotSet = 3 }

    /// <summary>A call that did not happen. Code: 0 the operation failed, -1 an
    /// exception was caught in the library, -2 an argument was refused.</summary>
    public sealed class KorvaneException : Exception
    {
        public const int Failed = 0;
        public const int ExceptionInLibrary = -1;
        public const int BadArgument = -2;

        public KorvaneException(string message, int code, Exception inner = null) : base(message, inner)
        {
            Code = code;
        }

        public int Code { get; private set; }
    }

    /// <summary>One record of the catalogue. Path addresses the module on this
    /// Windows version; where none does it is null and NoPathReason says why.</summary>
    public sealed class Module
    {
        public Location Location { get; internal set; }
        public Level Level { get; internal set; }
        public ModuleType Type { get; internal set; }
        public Flow Flow { get; internal set; }
        public string ModuleGuid { get; internal set; }
        public string DeviceId { get; internal set; }
        public string EndpointName { get; internal set; }
        public string EndpointGuid { get; internal set; }
        public uint PropertyPinId { get; internal set; }
        public string Path { get; internal set; }
        public string NoPathReason { get; internal set; }

        public override string ToString()
        {
            return string.Format("{0} {1} {2} {3} {4}", Location, Type, EndpointName, ModuleGuid,
                                 Path ?? "(no path: " + NoPathReason + ")");
        }
    }

    internal static class Native
    {
        private const string Library = "korvane_c";
        // The interface version these declarations follow (KORVANE_C_INTERFACE_VERSION).
        internal const uint InterfaceVersion = 1;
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
        internal static extern void korvane_destroy(IntPtr handle);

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
        // rather than sent as another character.
        private static readonly UTF8Encoding Strict = new UTF8Encoding(false, true);

        internal static byte[] Utf8(string text, string what)
        {
            if (text == null) throw new ArgumentNullException(what);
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

    /// <summary>One Korvane object. Dispose it (or use it in a using block): it
    /// leaves COM then.</summary>
    public sealed class Korvane : IDisposable
    {
        private readonly Handle handle;
        private Native.Logger callback;      // kept alive while the library holds it
        // Delegates replaced while the object lives: one may be running still
        // (the logger replaced from inside itself), so none is collected before Dispose.
        private readonly List<Native.Logger> retired = new List<Native.Logger>();
        private Action<byte, string> logger;
        [ThreadStatic] private static Exception raisedInLogger;
        // A copy of the catalogue lives in the library until the next copy: one
        // thread's copy must not be replaced while another reads it.
        private readonly object catalogueLock = new object();

        /// <summary>The loaded library's version, "major.minor.patch".</summary>
        public static string LibraryVersion
        {
            get { return Native.FromBuffer(CopyZeroTerminated(Native.korvane_library_version())); }
        }

        /// <summary>logger (may be null) receives every message: level 0 for
        /// progress, 1 for errors, and the text.</summary>
        public Korvane(Action<byte, string> logger = null)
        {
            uint found = Native.korvane_interface_version();
            if (found != Native.InterfaceVersion)
            {
                throw new InvalidOperationException(string.Format(
                    "the Korvane library has C interface version {0}; this binding speaks version {1}", found,
                    Native.InterfaceVersion));
            }
            handle = Native.korvane_create();
            if (handle.IsInvalid) throw new OutOfMemoryException("korvane_create: out of memory");
            Logger = logger;
        }

        public Action<byte, string> Logger
        {
            get { return logger; }
            set
            {
                Native.Logger next = null;
                if (value != null)
                {
                    Action<byte, string> target = value;
                    next = (context, level, text, length) =>
                    {
                        // An exception cannot cross the C library: it is kept
                        // and thrown once the call that logged has returned.
                        try
                        {
                            target(level, Native.FromUtf8(text, length));
                        }
                        catch (Exception raised)
                        {
                            if (raisedInLogger == null) raisedInLogger = raised;
                        }
                    };
                }
                int result = Native.korvane_set_logger(handle, next, IntPtr.Zero);
                if (result != Native.Ok) throw new KorvaneException("korvane_set_logger failed", result);
                if (callback != null) retired.Add(callback);
                callback = next;
                logger = value;
            }
        }

        public void Dispose()
        {
            handle.Dispose();
            callback = null;
            retired.Clear();
        }

        private delegate int Call(byte[] error, UIntPtr size, out UIntPtr needed);

        // The error text gets room for the path it may quote; a call that
        // changes nothing is made again when its text did not fit.
        private void Run(Call call, int hint, bool repeatable)
        {
            if (handle.IsClosed) throw new ObjectDisposedException("Korvane");
            int size = 1024 + hint;
            while (true)
            {
                byte[] error = new byte[size];
                UIntPtr needed;
                raisedInLogger = null;
                int result = call(error, (UIntPtr)size, out needed);
                Exception raised = raisedInLogger;
                raisedInLogger = null;
                GC.KeepAlive(callback);
                if (result == Native.Ok)
                {
                    if (raised != null) throw raised;
                    return;
                }
                if (repeatable && needed.ToUInt64() > (ulong)size)
                {
                    size = checked((int)needed.ToUInt64());
                    continue;
                }
                throw new KorvaneException(Native.FromBuffer(error), result, raised);
            }
        }

        /// <summary>Enters COM, discovers the modules and logs the catalogue.</summary>
        public void Init()
        {
            Run((byte[] e, UIntPtr n, out UIntPtr needed) => Native.korvane_init(handle, e, n, out needed), 0, false);
        }

        /// <summary>Whether this Windows answers as 8.1 or later (which decides the
        /// paths), as Init found it.</summary>
        public bool Windows81OrLater
        {
            get
            {
                UIntPtr count = UIntPtr.Zero;
                byte win81 = 0;
                lock (catalogueLock)
                {
                    Run((byte[] e, UIntPtr n, out UIntPtr needed) =>
                            Native.korvane_catalogue(handle, out count, out win81, e, n, out needed), 0, true);
                }
                return win81 != 0;
            }
        }

        /// <summary>The catalogue the object holds now, each record with its path.</summary>
        public IList<Module> Modules()
        {
            lock (catalogueLock)
            {
                UIntPtr count = UIntPtr.Zero;
                byte win81 = 0;
                Run((byte[] e, UIntPtr n, out UIntPtr needed) =>
                        Native.korvane_catalogue(handle, out count, out win81, e, n, out needed), 0, true);
                var modules = new List<Module>();
                for (ulong index = 0; index < count.ToUInt64(); ++index)
                {
                    Native.ModuleRecord record = new Native.ModuleRecord();
                    Run((byte[] e, UIntPtr n, out UIntPtr needed) =>
                            Native.korvane_catalogue_module(handle, (UIntPtr)index, out record, e, n, out needed), 0, true);
                    modules.Add(new Module
                    {
                        Location = (Location)record.Location,
                        Level = (Level)record.Level,
                        Type = (ModuleType)record.Type,
                        Flow = (Flow)record.Flow,
                        PropertyPinId = record.PropertyPinId,
                        ModuleGuid = Native.FromUtf8(record.ModuleGuid),
                        DeviceId = Native.FromUtf8(record.DeviceId),
                        EndpointName = Native.FromUtf8(record.EndpointName),
                        EndpointGuid = Native.FromUtf8(record.EndpointGuid),
                        Path = Native.FromUtf8(record.Path),
                        NoPathReason = Native.FromUtf8(record.NoPathReason),
                    });
                }
                return modules;
            }
        }

        /// <summary>The parameter block, size bytes. parameterId is the identifier
        /// text ("12" for a firmware parameter, "{GUID},pid" for an APO property).</summary>
        public byte[] Get(string path, string parameterId, int size)
        {
            if (size < 0) throw new ArgumentOutOfRangeException("size");
            byte[] encoded = Native.Utf8(path, "path");
            byte[] parameter = Native.Utf8(parameterId, "parameterId");
            byte[] data = new byte[size];
            Run((byte[] e, UIntPtr n, out UIntPtr needed) =>
                    Native.korvane_get_parameters(handle, encoded, parameter, size == 0 ? null : data, (ulong)size, e,
                                                  n, out needed),
                4 * encoded.Length, true);
            return data;
        }

        public byte[] Get(string path, uint parameter, int size)
        {
            return Get(path, parameter.ToString(System.Globalization.CultureInfo.InvariantCulture), size);
        }

        public void Set(string path, string parameterId, byte[] data)
        {
            if (data == null) throw new ArgumentNullException("data");
            byte[] encoded = Native.Utf8(path, "path");
            byte[] parameter = Native.Utf8(parameterId, "parameterId");
            Run((byte[] e, UIntPtr n, out UIntPtr needed) =>
                    Native.korvane_set_parameters(handle, encoded, parameter, data.Length == 0 ? null : data,
                                                  (ulong)data.Length, e, n, out needed),
                4 * encoded.Length, false);
        }

        public void Set(string path, uint parameter, byte[] data)
        {
            Set(path, parameter.ToString(System.Globalization.CultureInfo.InvariantCulture), data);
        }

        public void Enable(string path)
        {
            SetStatus(path, 1);
        }

        public void Disable(string path)
        {
            SetStatus(path, 0);
        }

        private void SetStatus(string path, byte status)
        {
            byte[] encoded = Native.Utf8(path, "path");
            Run((byte[] e, UIntPtr n, out UIntPtr needed) =>
                    Native.korvane_set_module_status(handle, encoded, status, e, n, out needed),
                4 * encoded.Length, false);
        }

        /// <summary>Whether the module is on.</summary>
        public bool Status(string path)
        {
            byte[] encoded = Native.Utf8(path, "path");
            byte status = 0;
            Run((byte[] e, UIntPtr n, out UIntPtr needed) =>
                    Native.korvane_get_module_status(handle, encoded, out status, e, n, out needed),
                4 * encoded.Length, true);
            return status != 0;
        }

        private static byte[] CopyZeroTerminated(IntPtr text)
        {
            var bytes = new List<byte>();
            for (int i = 0;; ++i)
            {
                byte b = Marshal.ReadByte(text, i);
                if (b == 0) break;
                bytes.Add(b);
            }
            bytes.Add(0);
            return bytes.ToArray();
        }
    }
}
