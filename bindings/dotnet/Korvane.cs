// Korvane from C#: P/Invoke over the C interface (korvane_c.h). The library
// is korvane_c.dll on Windows, libkorvane_c.so (with libwinsim.so) on Linux,
// found beside this assembly first, then where the platform finds native
// libraries (beside the program, or on the library path).
//
//     using (var k = new KorvaneInterop.Korvane((level, text) => Console.WriteLine(text)))
//     {
//         k.Init();
//         foreach (var module in k.Modules()) Console.WriteLine(module.Path);
//     }
//
// A call the library could not make throws KorvaneException with the
// library's own text; an argument the binding cannot pass throws an
// ArgumentException before the call; a call on a disposed object throws
// ObjectDisposedException.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace KorvaneInterop
{
    /// <summary>One Korvane object. Dispose it (or use it in a using block): it
    /// leaves COM then.</summary>
    public sealed class Korvane : IDisposable
    {
        private readonly Handle handle;
        private Native.Logger callback;      // kept alive while the library holds it
        // Delegates replaced while the object lives: one may be running still
        // (the logger replaced from inside itself), so none is collected before Dispose.
        private readonly List<Native.Logger> retired = new List<Native.Logger>();
        private Action<LogLevel, string> logger;
        [ThreadStatic] private static Exception raisedInLogger;
        // A copy of the catalogue lives in the library until the next copy: one
        // thread's copy must not be replaced while another reads it.
        private readonly object catalogueLock = new object();

        static Korvane()
        {
            NativeFiles.LoadBesideAssembly();
        }

        /// <summary>The loaded library's version, "major.minor.patch".</summary>
        public static string LibraryVersion
        {
            get
            {
                try
                {
                    return Native.FromBuffer(CopyZeroTerminated(Native.korvane_library_version()));
                }
                catch (DllNotFoundException failure)
                {
                    throw NativeFiles.NotFound(failure);
                }
            }
        }

        /// <summary>A new object, with the logger that receives its messages.</summary>
        /// <param name="logger">Receives every message, its level and text; null for none.</param>
        public Korvane(Action<LogLevel, string> logger = null)
        {
            uint found;
            try
            {
                found = Native.korvane_interface_version();
            }
            catch (DllNotFoundException failure)
            {
                throw NativeFiles.NotFound(failure);
            }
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

        /// <summary>What receives the library's messages (null: nobody). It may be replaced from inside
        /// itself: the messages that follow go to the new one. What it throws reaches the caller of the
        /// call that logged, once that call has returned.</summary>
        public Action<LogLevel, string> Logger
        {
            get { return logger; }
            set
            {
                Native.Logger next = null;
                if (value != null)
                {
                    Action<LogLevel, string> target = value;
                    next = (context, level, text, length) =>
                    {
                        // An exception cannot cross the C library: it is kept
                        // and thrown once the call that logged has returned.
                        try
                        {
                            target((LogLevel)level, Native.FromUtf8(text, length));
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

        /// <summary>Destroys the library's object (leaving COM if Init entered it on this thread). Disposing
        /// again does nothing; later calls throw ObjectDisposedException.</summary>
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
                // A call from inside the logger keeps what the logger threw
                // earlier in the outer call, for the outer call to throw.
                Exception outer = raisedInLogger;
                raisedInLogger = null;
                int result;
                Exception raised;
                try
                {
                    result = call(error, (UIntPtr)size, out needed);
                    raised = raisedInLogger;
                }
                finally
                {
                    raisedInLogger = outer;
                }
                GC.KeepAlive(callback);
                if (result == Native.Ok)
                {
                    if (raised != null) throw raised;
                    return;
                }
                // The library no longer holds the handle: disposed meanwhile.
                if (result == KorvaneException.Misuse) throw new ObjectDisposedException("Korvane", Native.FromBuffer(error));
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
        /// <returns>The records, in the catalogue's order.</returns>
        public IReadOnlyList<Module> Modules()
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
                return modules.AsReadOnly();
            }
        }

        /// <summary>Reads a module's parameter block, which must be exactly size bytes long.</summary>
        /// <param name="path">The module path.</param>
        /// <param name="parameterId">The identifier text ("12" for a firmware parameter, "{GUID},pid" for an
        /// APO property).</param>
        /// <param name="size">The block's size in bytes.</param>
        /// <returns>The block.</returns>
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

        /// <summary>Reads a firmware module's parameter block, which must be exactly size bytes long.</summary>
        /// <param name="path">The module path.</param>
        /// <param name="parameter">The firmware parameter number.</param>
        /// <param name="size">The block's size in bytes.</param>
        /// <returns>The block.</returns>
        public byte[] Get(string path, uint parameter, int size)
        {
            return Get(path, parameter.ToString(System.Globalization.CultureInfo.InvariantCulture), size);
        }

        /// <summary>The size in bytes of the parameter block a module holds now.</summary>
        /// <param name="path">The module path.</param>
        /// <param name="parameterId">The identifier text, as for <see cref="Get(string, string, int)"/>.</param>
        /// <returns>The block's size.</returns>
        public long ParameterSize(string path, string parameterId)
        {
            byte[] encoded = Native.Utf8(path, "path");
            byte[] parameter = Native.Utf8(parameterId, "parameterId");
            ulong size = 0;
            Run((byte[] e, UIntPtr n, out UIntPtr needed) =>
                    Native.korvane_read_parameters(handle, encoded, parameter, null, ref size, e, n, out needed),
                4 * encoded.Length, true);
            return checked((long)size);
        }

        /// <summary>Reads a module's parameter block at the size the module holds.</summary>
        /// <param name="path">The module path.</param>
        /// <param name="parameterId">The identifier text, as for <see cref="Get(string, string, int)"/>.</param>
        /// <returns>The block.</returns>
        public byte[] Get(string path, string parameterId)
        {
            byte[] encoded = Native.Utf8(path, "path");
            byte[] parameter = Native.Utf8(parameterId, "parameterId");
            ulong size = checked((ulong)ParameterSize(path, parameterId));
            // The block may grow between asking its size and reading it: ask again.
            for (int attempt = 0; attempt < 8; ++attempt)
            {
                byte[] data = new byte[Math.Max(checked((int)size), 1)];
                try
                {
                    Run((byte[] e, UIntPtr n, out UIntPtr needed) =>
                            Native.korvane_read_parameters(handle, encoded, parameter, data, ref size, e, n, out needed),
                        4 * encoded.Length, true);
                }
                catch (KorvaneException failure)
                {
                    if (failure.Code == KorvaneException.MoreData) continue;
                    throw;
                }
                Array.Resize(ref data, checked((int)size));
                return data;
            }
            throw new KorvaneException("the parameter block kept changing its size while it was read",
                                       KorvaneException.MoreData);
        }

        /// <summary>Writes a module's parameter block.</summary>
        /// <param name="path">The module path.</param>
        /// <param name="parameterId">The identifier text, as for <see cref="Get(string, string, int)"/>.</param>
        /// <param name="data">The block.</param>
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

        /// <summary>Writes a firmware module's parameter block.</summary>
        /// <param name="path">The module path.</param>
        /// <param name="parameter">The firmware parameter number.</param>
        /// <param name="data">The block.</param>
        public void Set(string path, uint parameter, byte[] data)
        {
            Set(path, parameter.ToString(System.Globalization.CultureInfo.InvariantCulture), data);
        }

        /// <summary>Reads a module's parameter block at the size the module holds and shows its fields as
        /// <paramref name="layout"/> reads them.</summary>
        /// <param name="path">The module path.</param>
        /// <param name="parameterId">The identifier text, as for <see cref="Get(string, string, int)"/>.</param>
        /// <param name="layout">The block's layout (<see cref="Layout.FromFile"/>).</param>
        /// <returns>Each field's value text by name ("-6.0206", "1000"; an array's values comma-separated), as
        /// <see cref="SetFields(string, string, Layout, IEnumerable{KeyValuePair{string, string}})"/> takes them
        /// back.</returns>
        /// <exception cref="LayoutException">The layout was written for another block, or does not describe this
        /// one.</exception>
        public IReadOnlyDictionary<string, string> GetFields(string path, string parameterId, Layout layout)
        {
            if (layout == null) throw new ArgumentNullException("layout");
            layout.CheckFor(path, parameterId);
            return layout.Read(Get(path, parameterId));
        }

        /// <summary>Reads a firmware module's parameter block and shows its fields, as
        /// <see cref="GetFields(string, string, Layout)"/>.</summary>
        /// <param name="path">The module path.</param>
        /// <param name="parameter">The firmware parameter number.</param>
        /// <param name="layout">The block's layout.</param>
        /// <returns>Each field's value text by name.</returns>
        public IReadOnlyDictionary<string, string> GetFields(string path, uint parameter, Layout layout)
        {
            return GetFields(path, parameter.ToString(System.Globalization.CultureInfo.InvariantCulture), layout);
        }

        /// <summary>Reads the module's parameter block, changes the named fields and writes the whole block
        /// once. Each value is a decimal number as typed (an array's values comma-separated), stored as the
        /// representable value nearest to it. On any refusal nothing is written.</summary>
        /// <param name="path">The module path.</param>
        /// <param name="parameterId">The identifier text, as for <see cref="Get(string, string, int)"/>.</param>
        /// <param name="layout">The block's layout (<see cref="Layout.FromFile"/>).</param>
        /// <param name="values">The fields to change, by name (a dictionary, or pairs).</param>
        /// <exception cref="LayoutException">The layout was written for another block or does not describe this
        /// one, or a field or value is refused (<see cref="Layout.Assign"/>); the message names the
        /// field.</exception>
        public void SetFields(string path, string parameterId, Layout layout,
                              IEnumerable<KeyValuePair<string, string>> values)
        {
            if (layout == null) throw new ArgumentNullException("layout");
            if (values == null) throw new ArgumentNullException("values");
            layout.CheckFor(path, parameterId);
            Set(path, parameterId, layout.Assign(Get(path, parameterId), values));
        }

        /// <summary>Changes named fields of a firmware module's parameter block, as
        /// <see cref="SetFields(string, string, Layout, IEnumerable{KeyValuePair{string, string}})"/>.</summary>
        /// <param name="path">The module path.</param>
        /// <param name="parameter">The firmware parameter number.</param>
        /// <param name="layout">The block's layout.</param>
        /// <param name="values">The fields to change, by name.</param>
        public void SetFields(string path, uint parameter, Layout layout, IEnumerable<KeyValuePair<string, string>> values)
        {
            SetFields(path, parameter.ToString(System.Globalization.CultureInfo.InvariantCulture), layout, values);
        }

        /// <summary>Switches a module on.</summary>
        /// <param name="path">The module path.</param>
        public void Enable(string path)
        {
            SetStatus(path, 1);
        }

        /// <summary>Switches a module off.</summary>
        /// <param name="path">The module path.</param>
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

        /// <summary>Reads whether a module is on.</summary>
        /// <param name="path">The module path.</param>
        /// <returns>True when the module is on.</returns>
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
