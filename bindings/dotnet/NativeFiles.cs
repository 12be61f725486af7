// Where the C interface library is looked for, and what is said when it is
// not found.
using System;
using System.IO;
using System.Runtime.InteropServices;

namespace KorvaneInterop
{
    internal static class NativeFiles
    {
        private static readonly bool Windows = Environment.OSVersion.Platform == PlatformID.Win32NT;
        private static readonly string FileName = Windows ? "korvane_c.dll" : "libkorvane_c.so";

        [DllImport("kernel32", CharSet = CharSet.Unicode)]
        private static extern IntPtr LoadLibraryW(string path);

        // The assembly's folder; empty for an assembly loaded from bytes.
        private static string Folder
        {
            get
            {
                string location = typeof(NativeFiles).Assembly.Location;
                return string.IsNullOrEmpty(location) ? "" : Path.GetDirectoryName(location);
            }
        }

        // Windows searches the program's folder, not the assembly's: the
        // library beside the assembly is loaded first, by its full path, so
        // that the calls find it loaded. Mono on Linux looks beside the
        // assembly itself.
        internal static void LoadBesideAssembly()
        {
            if (!Windows || Folder.Length == 0) return;
            string beside = Path.Combine(Folder, FileName);
            if (File.Exists(beside)) LoadLibraryW(beside);
        }

        internal static DllNotFoundException NotFound(DllNotFoundException failure)
        {
            string wanted = Windows ? FileName : FileName + " (with libwinsim.so beside it)";
            string where = Folder.Length == 0 ? "" : " in " + Folder + " (beside the assembly), then";
            string loader = Windows ? "the program's folder, the system folders and PATH"
                                    : "LD_LIBRARY_PATH and the system's library folders";
            return new DllNotFoundException(string.Format(
                "the Korvane C interface library was not found: looked for {0}{1} where the platform's loader "
                + "looks ({2}): {3}", wanted, where, loader, failure.Message), failure);
        }
    }
}
