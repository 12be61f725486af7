// Prints the versions the C# assembly carries, and with "library" the
// version of the C interface library it loads:
//   assembly 0.1.0.0 file 0.1.0.0 informational 0.1.0 [library 0.1.0]
using System;
using System.Reflection;

internal static class AssemblyVersion
{
    private static int Main(string[] args)
    {
        Assembly assembly = typeof(KorvaneInterop.Korvane).Assembly;
        var file = (AssemblyFileVersionAttribute)Attribute.GetCustomAttribute(
            assembly, typeof(AssemblyFileVersionAttribute));
        var informational = (AssemblyInformationalVersionAttribute)Attribute.GetCustomAttribute(
            assembly, typeof(AssemblyInformationalVersionAttribute));
        Console.Write("assembly {0} file {1} informational {2}", assembly.GetName().Version,
                      file == null ? "-" : file.Version, informational == null ? "-" : informational.InformationalVersion);
        if (args.Length > 0 && args[0] == "library") Console.Write(" library {0}", KorvaneInterop.Korvane.LibraryVersion);
        Console.WriteLine();
        return 0;
    }
}
