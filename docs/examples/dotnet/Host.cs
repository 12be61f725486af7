// A C# host: lists the modules with their paths, then writes and reads the
// first firmware module's parameter block 12. Build it with the binding's
// files (bindings/dotnet/*.cs).
using System;
using System.Linq;
using KorvaneInterop;

internal static class Host
{
    private static int Main()
    {
        using (var k = new Korvane((level, text) => { if (level == LogLevel.Error) Console.Error.WriteLine(text); }))
        {
            k.Init();
            var modules = k.Modules();
            foreach (Module m in modules) Console.WriteLine(m.Path ?? "(no path: " + m.NoPathReason + ")");
            Module firmware = modules.First(m => m.Location == Location.FW);
            k.Set(firmware.Path, 12, new byte[] { 0, 1, 2, 3 });
            Console.WriteLine("status: {0}, block: {1}", k.Status(firmware.Path),
                              BitConverter.ToString(k.Get(firmware.Path, 12, 4)));
            try
            {
                k.Enable("no/such/Modules/{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}/EFX");
            }
            catch (KorvaneException failure)
            {
                Console.WriteLine("failed: " + failure.Message);
            }
        }
        return 0;
    }
}
