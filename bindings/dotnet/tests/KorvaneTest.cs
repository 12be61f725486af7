// The C# binding on the demo laptop's machine (a copy, named by
// WINSIM_MACHINE): the catalogue, the four operations, fields by a layout,
// the library's exact texts in KorvaneException, the logger. Exit status 0 when every check holds.
using System;
using System.Collections.Generic;
using System.Linq;
using KorvaneInterop;

internal static class KorvaneTest
{
    private const string Nowhere = "hdaudio/Ηχεία 🔊/Modules/{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}/EFX";
    private const string SpeakersSfx =
        "func_01&ven_abcd&dev_1234/espeakers/Subpaths/Subpaths/Modules/{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}/SFX";

    private static int failures;

    private static void Check(bool holds, string what)
    {
        Console.WriteLine((holds ? "ok   " : "FAIL ") + what);
        if (!holds) ++failures;
    }

    private static KorvaneException Failure(Action call)
    {
        try
        {
            call();
        }
        catch (KorvaneException failure)
        {
            return failure;
        }
        return null;
    }

    private const string Equalizer = @"{
        ""module"": ""{5E5E0C8E-0B7A-4C36-9A8C-1F0D2E3B4A51}"",
        ""parameter"": ""12"",
        ""size"": 16,
        ""fields"": [
            {""name"": ""preGain"", ""offset"": 0, ""type"": ""q1.31"", ""unit"": ""dB"", ""min"": -96, ""max"": 0},
            {""name"": ""frequency"", ""offset"": 4, ""type"": ""u16"", ""unit"": ""Hz""},
            {""name"": ""rest"", ""offset"": 6, ""type"": ""u8"", ""count"": 10}
        ]
    }";

    private static string Hex(byte[] bytes)
    {
        return string.Concat(bytes.Select(b => b.ToString("x2")));
    }

    // Through the library: a layout file read, the block's fields shown, a
    // set that writes the whole block once, refusals that write nothing.
    private static void FieldsAreReadAndWrittenByALayout(Korvane k)
    {
        string directory = System.IO.Path.Combine(System.IO.Path.GetTempPath(), "korvane-fields-" + Guid.NewGuid().ToString("N"));
        System.IO.Directory.CreateDirectory(directory);
        try
        {
            string file = System.IO.Path.Combine(directory, "eq.json");
            System.IO.File.WriteAllText(file, Equalizer);
            Layout layout = Layout.FromFile(file);
            k.Set(SpeakersSfx, 12, new byte[] { 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff });
            IReadOnlyDictionary<string, string> fields = k.GetFields(SpeakersSfx, 12, layout);
            Check(fields["frequency"] == "21828" && fields["rest"] == "102,119,136,153,170,187,204,221,238,255" &&
                      fields["preGain"] == "-7.9701617",
                  "the block's fields: " + string.Join("; ", fields.Select(f => f.Key + " = " + f.Value)));
            k.SetFields(SpeakersSfx, "12", layout, new Dictionary<string, string> { { "preGain", "-6" }, { "frequency", "1000" } });
            Check(Hex(k.Get(SpeakersSfx, "12")) == "3de72640" + "e803" + "66778899aabbccddeeff",
                  "set writes the named fields, the rest of the block as it was");
            k.SetFields(SpeakersSfx, 12, layout, k.GetFields(SpeakersSfx, "12", layout));
            Check(Hex(k.Get(SpeakersSfx, "12")) == "3de72640e80366778899aabbccddeeff", "what get shows, set takes back");
            var refusals = new KeyValuePair<string, Action>[]
            {
                new KeyValuePair<string, Action>("field 'preGain': 3 is above the field's max of 0 dB",
                    () => k.SetFields(SpeakersSfx, 12, layout, new Dictionary<string, string> { { "frequency", "5" }, { "preGain", "3" } })),
                new KeyValuePair<string, Action>(
                    "the layout describes parameter 12 of module {5E5E0C8E-0B7A-4C36-9A8C-1F0D2E3B4A51}, not parameter 3 of " +
                        "{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}",
                    () => k.SetFields(SpeakersSfx, 3, layout, new Dictionary<string, string> { { "frequency", "5" } })),
            };
            foreach (var refusal in refusals)
            {
                string message = null;
                try
                {
                    refusal.Value();
                }
                catch (LayoutException refused)
                {
                    message = refused.Message;
                }
                Check(message == refusal.Key && Hex(k.Get(SpeakersSfx, "12")) == "3de72640e80366778899aabbccddeeff",
                      "refused, nothing written: " + (message ?? "no refusal"));
            }
            k.Set(SpeakersSfx, 12, new byte[] { 1, 2, 3 });
            string mismatch = null;
            try
            {
                k.GetFields(SpeakersSfx, 12, layout);
            }
            catch (LayoutException refused)
            {
                mismatch = refused.Message;
            }
            Check(mismatch == "size mismatch: the block holds 3 bytes, the layout describes 16",
                  "a block of another size than the layout's is refused");
        }
        finally
        {
            System.IO.Directory.Delete(directory, true);
        }
    }

    private static int Main()
    {
        var log = new List<KeyValuePair<LogLevel, string>>();
        using (var k = new Korvane((level, text) => log.Add(new KeyValuePair<LogLevel, string>(level, text))))
        {
            k.Init();
            Check(log.First().Value == "Korvane DLL: Init() starting...", "the logger receives the first message");
            Check(log.Last().Value == "Korvane DLL: Init() completed successfully.", "and the last");
            Check(log.All(entry => entry.Key == LogLevel.Info), "Init logs at the information level");

            IReadOnlyList<Module> modules = k.Modules();
            Check(modules is System.Collections.Generic.ICollection<Module> &&
                      ((ICollection<Module>)modules).IsReadOnly,
                  "the catalogue is a read-only list");
            Module first = modules[0];
            Check(first.Location == Location.FW && first.Type == ModuleType.SFX && first.Flow == Flow.Capture &&
                      first.Level == Level.NotWrapped && first.PropertyPinId == 7 && first.EndpointName == "emicarray" &&
                      first.ModuleGuid == "{a8e4d2c6-3b1f-4a9e-8d7c-5f6e0b1a2c34}",
                  "the first record's fields: " + first);
            Module lfx = modules.First(m => m.Type == ModuleType.LFX);
            Check(lfx.Path == null &&
                      lfx.NoPathReason ==
                          "LFX modules have no module path on Windows 8.1 or later (one \"Subpaths\" means MFX there)",
                  "an LFX record has no path, and says why");
            Check(modules[12].Path == null &&
                      modules[12].NoPathReason ==
                          "its module path names module #10 first (the same module GUID, type, endpoint name and device id)",
                  "the wrapped copy of a slot's module has no path: the slot's record takes it");
            Check(modules.Count(m => m.Path != null) == modules.Count - 2, "every other record has its path");
            Check(k.Windows81OrLater, "the machine answers as Windows 8.1 or later");

            // The size query: a block read at the size the module holds.
            Check(k.ParameterSize(SpeakersSfx, "12") == 16, "the speakers' block 12 holds 16 bytes");
            Check(k.Get(SpeakersSfx, "12").SequenceEqual(new byte[] { 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                                        0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff }),
                  "read at its size, the block is the machine's");
            k.Set(SpeakersSfx, 12, new byte[] { 9, 8, 7, 6, 5 });
            Check(k.ParameterSize(SpeakersSfx, "12") == 5 && k.Get(SpeakersSfx, "12").SequenceEqual(new byte[] { 9, 8, 7, 6, 5 }),
                  "a block of another size is read at its new size");
            KorvaneException unknown = Failure(() => k.ParameterSize(SpeakersSfx, "99"));
            Check(unknown != null && unknown.Code == KorvaneException.Failed &&
                      unknown.Message == "Call to GetModuleParameterData() failed! Result: 0x80070490",
                  "the size of a block the module does not hold fails with the library's text");

            FieldsAreReadAndWrittenByALayout(k);

            k.Set(SpeakersSfx, 12, new byte[] { 1, 2, 3 });
            Check(k.Get(SpeakersSfx, "12", 3).SequenceEqual(new byte[] { 1, 2, 3 }), "a block written is read back");
            k.Set(SpeakersSfx, "12", new byte[0]);
            Check(k.Get(SpeakersSfx, 12, 0).Length == 0, "an empty block too");
            k.Disable(SpeakersSfx);
            Check(!k.Status(SpeakersSfx), "disabled");
            k.Enable(SpeakersSfx);
            Check(k.Status(SpeakersSfx), "enabled");

            KorvaneException failure = Failure(() => k.Get(Nowhere, 12, 4));
            Check(failure != null && failure.Code == KorvaneException.Failed &&
                      failure.Message == "Could not find a matching audio module for path: " + Nowhere,
                  "a failure throws with the library's text: " + (failure == null ? "none" : failure.Message));
            failure = Failure(() => k.Status("a/b/c/not-a-guid/EFX"));
            Check(failure != null && failure.Code == KorvaneException.ExceptionInLibrary &&
                      failure.Message == "Invalid module path: invalid module GUID format",
                  "an exception in the library throws with its text");

            bool refused = false;
            try
            {
                k.Status("lone \ud800 surrogate");
            }
            catch (ArgumentException)
            {
                refused = true;
            }
            Check(refused, "a lone surrogate in a path is refused before the call");

            // A NUL would end the text where the library reads it: the module
            // before it must not be the one switched off.
            k.Enable(SpeakersSfx);
            var nulCalls = new KeyValuePair<string, Action>[]
            {
                new KeyValuePair<string, Action>("Disable", () => k.Disable(SpeakersSfx + "\0x")),
                new KeyValuePair<string, Action>("Status", () => k.Status("\0" + SpeakersSfx)),
                new KeyValuePair<string, Action>("Set", () => k.Set(SpeakersSfx, "12\0" + "3", new byte[] { 9 })),
                new KeyValuePair<string, Action>("Get", () => k.Get(SpeakersSfx + "\0", 12, 3)),
            };
            foreach (var call in nulCalls)
            {
                ArgumentException nulRefused = null;
                try
                {
                    call.Value();
                }
                catch (ArgumentException raised)
                {
                    nulRefused = raised;
                }
                Check(nulRefused != null && nulRefused.Message.Contains("holds a NUL character"),
                      call.Key + ": a NUL inside a text is refused before the call");
            }
            Check(k.Status(SpeakersSfx) && k.Get(SpeakersSfx, 12, 0).Length == 0,
                  "the module before the NUL is as it was");

            k.Logger = (level, text) => { throw new InvalidOperationException("from the logger"); };
            Exception fromLogger = null;
            try
            {
                k.Init();
            }
            catch (InvalidOperationException raised)
            {
                fromLogger = raised;
            }
            Check(fromLogger != null && fromLogger.Message == "from the logger", "an exception in the logger reaches the caller");
            // What the logger threw stays the outer call's through the calls
            // back the logger makes later in that call.
            k.Logger = (level, text) =>
            {
                if (text == "Korvane DLL: Init() starting...") throw new InvalidOperationException("the first");
                if (text == "Korvane DLL: Init() completed successfully.") k.Modules();
            };
            fromLogger = null;
            try
            {
                k.Init();
            }
            catch (InvalidOperationException raised)
            {
                fromLogger = raised;
            }
            Check(fromLogger != null && fromLogger.Message == "the first",
                  "the logger's exception survives its later calls back");
            var later = new List<string>();
            k.Logger = (level, text) =>
            {
                if (text == "Korvane DLL: Init() starting...") k.Logger = (l, t) => later.Add(t);
            };
            k.Init();
            GC.Collect();
            GC.WaitForPendingFinalizers();
            Check(later.Count > 0 && later.Last() == "Korvane DLL: Init() completed successfully." &&
                      !later.Contains("Korvane DLL: Init() starting..."),
                  "the logger may replace itself from inside");
            k.Logger = null;
            int count = log.Count;
            k.Init();
            Check(log.Count == count, "no logger, no messages");
        }
        bool disposed = false;
        var closed = new Korvane();
        closed.Dispose();
        closed.Dispose();
        try
        {
            closed.Init();
        }
        catch (ObjectDisposedException)
        {
            disposed = true;
        }
        Check(disposed, "a disposed object refuses calls");
        Check(Korvane.LibraryVersion == Environment.GetEnvironmentVariable("KORVANE_EXPECTED_VERSION"),
              "the library's version: " + Korvane.LibraryVersion);
        Console.WriteLine(failures == 0 ? "all checks hold" : failures + " check(s) failed");
        return failures == 0 ? 0 : 1;
    }
}
