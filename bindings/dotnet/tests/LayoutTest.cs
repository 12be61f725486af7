// Layouts in C#: the same values, refusals and texts as the tool's and the
// Python binding's, held against the one table of cases they are tested with
// (KORVANE_FIXTURE_DATA/layout-values.json), the number texts at the doubles'
// edges, and the sample layouts (KORVANE_DOCS_DIR/layouts) on the demo
// laptop's blocks (KORVANE_MACHINES_DIR). Exit status 0 when every check holds.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;
using KorvaneInterop;

internal static class LayoutTest
{
    private static int failures;

    private static void Check(bool holds, string what)
    {
        Console.WriteLine((holds ? "ok   " : "FAIL ") + what);
        if (!holds) ++failures;
    }

    // The message of the LayoutException the call throws, or null.
    private static string Refusal(Action call)
    {
        try
        {
            call();
        }
        catch (LayoutException refused)
        {
            return refused.Message;
        }
        return null;
    }

    private static string Hex(byte[] bytes)
    {
        return string.Concat(bytes.Select(b => b.ToString("x2")));
    }

    private static byte[] Bytes(string hex)
    {
        return Enumerable.Range(0, hex.Length / 2).Select(i => Convert.ToByte(hex.Substring(2 * i, 2), 16)).ToArray();
    }

    private static Dictionary<string, string> Values(params string[] pairs)
    {
        var values = new Dictionary<string, string>();
        for (int i = 0; i < pairs.Length; i += 2) values.Add(pairs[i], pairs[i + 1]);
        return values;
    }

    private static JsonValue ReadJson(string directory, string file)
    {
        return JsonReader.Parse(File.ReadAllText(Path.Combine(Environment.GetEnvironmentVariable(directory), file)));
    }

    // A layout of one field "v" at offset 0, of the row's type and with the
    // row's further field keys.
    private static Layout CaseLayout(JsonValue row)
    {
        var field = new StringBuilder("{\"name\": \"v\", \"offset\": 0, \"type\": " + row.Member("type").Source);
        JsonValue more = row.Member("field");
        if (more != null)
        {
            foreach (var member in more.Members) field.Append(", \"" + member.Key + "\": " + member.Value.Source);
        }
        return Layout.Parse("{\"fields\": [" + field + "}]}");
    }

    private static string Name(JsonValue row)
    {
        JsonValue field = row.Member("field");
        return row.Member("type").Text + (field == null ? "" : " " + field.Source) + " = '" + row.Member("typed").Text + "'";
    }

    private static void EachFormStoresTheNearestValueAndShowsItBack(JsonValue table)
    {
        foreach (JsonValue row in table.Member("stored").Items)
        {
            Layout layout = CaseLayout(row);
            byte[] before = Enumerable.Repeat((byte)0x5a, layout.Fields[0].Count * (Bytes(row.Member("bytes").Text).Length)).ToArray();
            string typed = row.Member("typed").Text;
            string expected = row.Member("bytes").Text;
            string shown = row.Member("shown").Text;
            try
            {
                byte[] stored = layout.Assign(before, Values("v", typed));
                IReadOnlyList<string> texts = layout.Texts(stored)["v"];
                byte[] again = layout.Assign(before, Values("v", texts[0]));
                Check(Hex(stored) == expected && texts.Count == 1 && texts[0] == shown && Hex(again) == expected,
                      Name(row) + ": stored " + Hex(stored) + " (" + expected + "), shown " + texts[0] + " (" + shown +
                          "), taken back as " + Hex(again));
            }
            catch (LayoutException refused)
            {
                Check(false, Name(row) + ": refused: " + refused.Message);
            }
        }
    }

    private static void ValuesOutsideTheFieldAreRefusedByName(JsonValue table)
    {
        foreach (JsonValue row in table.Member("refused").Items)
        {
            Layout layout = CaseLayout(row);
            byte[] block = new byte[layout.Fields[0].End];
            string message = Refusal(() => layout.Assign(block, Values("v", row.Member("typed").Text)));
            Check(message == row.Member("message").Text && block.All(b => b == 0),
                  Name(row) + ": refused with " + (message ?? "nothing"));
        }
    }

    private static void StoredValuesWithNoTextAreRefusedByName(JsonValue table)
    {
        foreach (JsonValue row in table.Member("unshown").Items)
        {
            string message = Refusal(() => CaseLayout(row).Read(Bytes(row.Member("bytes").Text)));
            Check(message == row.Member("message").Text, row.Member("type").Text + " " + row.Member("bytes").Text +
                                                             ": refused with " + (message ?? "nothing"));
        }
    }

    private static void LayoutTextsOfTheSharedTableAreRefused(JsonValue table)
    {
        foreach (JsonValue row in table.Member("layouts").Items)
        {
            string message = Refusal(() => Layout.Parse(row.Member("layout").Text));
            Check(message == row.Member("message").Text, "layout refused: " + (message ?? "nothing"));
        }
    }

    private static void LayoutFilesOfTheSharedTableAreRefused(JsonValue table)
    {
        string file = Path.Combine(Path.GetTempPath(), "korvane-layout-" + Guid.NewGuid().ToString("N") + ".json");
        try
        {
            foreach (JsonValue row in table.Member("files").Items)
            {
                JsonValue spaces = row.Member("spaces");
                byte[] head = Bytes(row.Member("hex").Text);
                var data = new byte[head.Length + (spaces == null ? 0 : (int)spaces.Number)];
                head.CopyTo(data, 0);
                for (int i = head.Length; i < data.Length; ++i) data[i] = 0x20;
                File.WriteAllBytes(file, data);
                string message = Refusal(() => Layout.FromFile(file));
                Check(message == "layout '" + file + "': " + row.Member("message").Text,
                      "layout file refused: " + (message ?? "nothing"));
            }
        }
        finally
        {
            File.Delete(file);
        }
    }

    private static void ALayoutIsForTheBlockItNames(JsonValue table)
    {
        foreach (JsonValue row in table.Member("blocks").Items)
        {
            var text = new StringBuilder("{\"fields\": [{\"name\": \"v\", \"offset\": 0, \"type\": \"u8\"}]");
            foreach (var member in row.Member("layout").Members) text.Append(", \"" + member.Key + "\": " + member.Value.Source);
            Layout layout = Layout.Parse(text + "}");
            string path = row.Member("path").Text;
            string parameter = row.Member("parameter").Text;
            JsonValue refused = row.Member("refused");
            string expected = refused.Kind == JsonKind.Null ? null : "the layout " + refused.Text;
            string message = Refusal(() => layout.CheckFor(path, parameter));
            Check(message == expected, path + " " + parameter + ": " + (message ?? "for this block"));
        }
    }

    private const string Equalizer = @"{
        ""size"": 14,
        ""fields"": [
            {""name"": ""level"", ""offset"": 0, ""type"": ""q1.15"", ""unit"": ""dB"", ""min"": -60, ""max"": 0},
            {""name"": ""frequency"", ""offset"": 2, ""type"": ""u32"", ""unit"": ""Hz""},
            {""name"": ""taps"", ""offset"": 6, ""type"": ""i16"", ""count"": 4}
        ]
    }";

    private static void BlocksReadAndChangeFieldByField()
    {
        Layout layout = Layout.Parse(Equalizer);
        byte[] block = Bytes("0040e80300000100feff03000080");
        IReadOnlyDictionary<string, string> read = layout.Read(block);
        Check(read.Count == 3 && read["level"] == "-6.0206" && read["frequency"] == "1000" && read["taps"] == "1,-2,3,-32768" &&
                  string.Join(" ", read.Keys) == "level frequency taps",
              "a block reads field by field, in the layout's order, an array's values comma-separated");
        Check(layout.Texts(block)["taps"].SequenceEqual(new[] { "1", "-2", "3", "-32768" }), "and value by value");
        byte[] changed = layout.Assign(block, Values("taps", "-1,0,0,32767", "frequency", "48000"));
        Check(Hex(changed) == "004080bb0000ffff00000000ff7f" && Hex(block) == "0040e80300000100feff03000080",
              "assigning changes the named fields of a copy");
        Check(Hex(layout.Assign(block, read)) == Hex(block), "what Read gives, Assign takes back to the same bytes");
        var refused = new[]
        {
            new KeyValuePair<string, string>[] { new KeyValuePair<string, string>("gain", "1") },
            new[] { new KeyValuePair<string, string>("taps", "1,2,3") },
            new[] { new KeyValuePair<string, string>("taps", "1,x,3,4") },
            new[] { new KeyValuePair<string, string>("frequency", "5"), new KeyValuePair<string, string>("level", "3") },
            new[] { new KeyValuePair<string, string>("frequency", "5"), new KeyValuePair<string, string>("frequency", "6") },
            new[] { new KeyValuePair<string, string>("frequency", "2.5e10") },
        };
        var messages = new[]
        {
            "unknown field 'gain' (the layout's fields: level, frequency, taps)",
            "field 'taps' takes 4 comma-separated values; got 3",
            "field 'taps' value 2: 'x' is not a number",
            "field 'level': 3 is above the field's max of 0 dB",
            "field 'frequency' is given twice",
            "field 'frequency': 2.5e10 is not representable in u32, which holds 0 to 4294967295",
        };
        for (int i = 0; i < refused.Length; ++i)
        {
            string message = Refusal(() => layout.Assign(block, refused[i]));
            Check(message == messages[i], "refused: " + (message ?? "nothing"));
        }
        Check(Refusal(() => layout.Read(new byte[12])) == "size mismatch: the block holds 12 bytes, the layout describes 14",
              "a block of another size is refused");
        Layout open = Layout.Parse("{\"fields\": [{\"name\": \"g\", \"offset\": 2, \"type\": \"q1.15\", \"unit\": \"dB\"}]}");
        Check(Refusal(() => open.Read(new byte[3])) == "field 'g' (bytes 2 to 3) runs past the block's 3 bytes",
              "without a size, a block a field runs past is refused");
        Check(Refusal(() => open.Read(Bytes("00000080"))) == "field 'g' holds -1, below zero, which has no level in dB",
              "a dB field holding a value below zero cannot be shown");
    }

    private static void LayoutsThatCannotBeRightAreRefused()
    {
        string deep = "{\"fields\": [" + new string('[', 70) + new string(']', 70) + "]}";
        var cases = new[]
        {
            new[] { "{", "is not JSON (line 1, column 2)" },
            new[] { "{\"fields\": [{\"name\": \"a\", \"offset\": 0, \"type\": \"u8\"}]}\n,", "is not JSON (line 2, column 1)" },
            new[] { "[1]", "is not a layout: a layout is a JSON object with \"fields\"" },
            new[] { "{\"fields\": []}", "has no fields: \"fields\" is a list of at least one field" },
            new[] { "{\"field\": []}", "unknown key 'field' (a layout takes description, module, parameter, size, fields)" },
            new[] { "{\"size\": 1.0, \"fields\": [1]}", "size must be a whole number of bytes, at most 1048576" },
            new[] { "{\"fields\": [1]}", "field #1: is not an object" },
            new[] { "{\"fields\": [{\"name\": \"1a\", \"offset\": 0, \"type\": \"u8\"}]}",
                    "field #1: name \"1a\" is not a field name (letters, digits, '_', '.', '-', at most 64 bytes, a letter or '_' first)" },
            new[] { "{\"fields\": [{\"name\": \"a\", \"offset\": 0, \"type\": \"u8\", \"units\": \"dB\"}]}",
                    "field 'a': unknown key 'units' (a field takes name, offset, type, count, unit, min, max)" },
            new[] { "{\"fields\": [{\"name\": \"a\", \"offset\": -1, \"type\": \"u8\"}]}",
                    "field 'a': offset must be a whole number of bytes, at most 1048576" },
            new[] { "{\"fields\": [{\"name\": \"a\", \"offset\": 0, \"type\": \"q1.14\"}]}",
                    "field 'a': type 'q1.14' has 15 bits; its integer and fraction bits must add up to 8, 16 or 32" },
            new[] { "{\"fields\": [{\"name\": \"a\", \"offset\": 0, \"type\": \"q0.8\"}]}",
                    "field 'a': type 'q0.8' has no integer bit, and a signed type's integer bits include its sign" },
            new[] { "{\"fields\": [{\"name\": \"a\", \"offset\": 0, \"type\": \"q1.x\"}]}",
                    "field 'a': unknown type 'q1.x' (fixed point is qM.N or uqM.N: M integer bits, N fraction bits)" },
            new[] { "{\"fields\": [{\"name\": \"a\", \"offset\": 0, \"type\": \"f64\"}]}",
                    "field 'a': unknown type 'f64' (types: u8 i8 u16 i16 u32 i32 f32, qM.N, uqM.N)" },
            new[] { "{\"fields\": [{\"name\": \"a\", \"offset\": 0, \"type\": \"u8\", \"count\": 0}]}",
                    "field 'a': count must be a whole number from 1 to 1048576" },
            new[] { "{\"fields\": [{\"name\": \"a\", \"offset\": 1048575, \"type\": \"u16\"}]}",
                    "field 'a': bytes 1048575 to 1048576 runs past the largest block a layout describes (1048576 bytes)" },
            new[] { "{\"fields\": [{\"name\": \"a\", \"offset\": 0, \"type\": \"u8\", \"min\": \"1\"}]}",
                    "field 'a': min must be a number (in the shown unit)" },
            new[] { "{\"fields\": [{\"name\": \"a\", \"offset\": 0, \"type\": \"u8\", \"min\": 2, \"max\": 1}]}",
                    "field 'a': min is above max" },
            new[] { "{\"fields\": [{\"name\": \"a\", \"offset\": 0, \"type\": \"u8\"}, {\"name\": \"a\", \"offset\": 1, \"type\": \"u8\"}]}",
                    "field 'a' is named twice" },
            new[] { "{\"fields\": [{\"name\": \"a\", \"offset\": 0, \"type\": \"u16\"}, {\"name\": \"b\", \"offset\": 1, \"type\": \"u8\"}]}",
                    "fields 'a' (bytes 0 to 1) and 'b' (byte 1) overlap" },
            new[] { "{\"size\": 4, \"fields\": [{\"name\": \"a\", \"offset\": 2, \"type\": \"f32\"}]}",
                    "field 'a' (bytes 2 to 5) runs past the layout's size of 4 bytes" },
            new[] { "{\"module\": 1, \"fields\": []}", "'module' must be a text" },
            new[] { "{\"fields\": [{\"name\": \"\\ud800\"}]}", "is not JSON (line 1, column 29)" },
            new[] { deep, "nests deeper than 64 levels (line 1, column 75)" },
        };
        foreach (string[] row in cases)
        {
            string message = Refusal(() => Layout.Parse(row[0]));
            Check(message == row[1], "refused: " + (message ?? "nothing") + (message == row[1] ? "" : " (not " + row[1] + ")"));
        }
        Layout marked = Layout.Parse("\uFEFF{\"description\": \"caf\\u00e9 \\ud83d\\udd0a\", \"fields\": [{\"name\": \"a\", \"offset\": 0, " +
                                     "\"type\": \"u8\", \"unit\": \"x\"}, {\"name\": \"a2\", \"offset\": 1, \"type\": \"u8\", " +
                                     "\"unit\": \"y\"}], \"description\": \"last\"}");
        Check(marked.Description == "last" && marked.Fields[0].Unit == "x" && marked.Fields.Count == 2,
              "a byte order mark is taken; a key given twice keeps its last value");
    }

    private static void FilesAreBoundedAndNamed()
    {
        string directory = Path.Combine(Path.GetTempPath(), "korvane-layout-" + Guid.NewGuid().ToString("N"));
        Directory.CreateDirectory(directory);
        try
        {
            string big = Path.Combine(directory, "big.json");
            File.WriteAllText(big, "{\"fields\": [{\"name\": \"a\", \"offset\": 0, \"type\": \"u8\"}]}" + new string(' ', 1 << 20));
            Check(Refusal(() => Layout.FromFile(big)) ==
                      "layout '" + big + "': holds " + new FileInfo(big).Length + " bytes, more than a layout's 1048576",
                  "a file over 1 MiB is refused, named");
            string broken = Path.Combine(directory, "broken.json");
            File.WriteAllBytes(broken, new byte[] { 0x7b, 0xff, 0x7d });
            Check(Refusal(() => Layout.FromFile(broken)) == "layout '" + broken + "': is not UTF-8 text",
                  "a file that is not UTF-8 is refused");
            string missing = Path.Combine(directory, "missing.json");
            string message = Refusal(() => Layout.FromFile(missing)) ?? "";
            Check(message.StartsWith("layout '" + missing + "': cannot be read: "), "a missing file is refused: " + message);
            Check(Refusal(() => Layout.FromFile(directory)) == "layout '" + directory + "': is not a regular file",
                  "a directory is refused");
        }
        finally
        {
            Directory.Delete(directory, true);
        }
    }

    // Number texts at the doubles' edges: nearest, ties to even, the
    // shortest text back, beyond the range; many digits and a tie decided
    // past the 800th digit.
    private static void NumbersReadAndShowAtTheDoublesEdges()
    {
        string tie = "1.00000000000000011102230246251565404236316680908203125";
        var cases = new[]
        {
            new[] { "0.1", "3fb999999999999a", "0.1" },
            new[] { "1e23", "44b52d02c7e14af6", "1e+23" },
            new[] { "9007199254740993", "4340000000000000", "9007199254740992" },
            new[] { "9007199254740995", "4340000000000002", "9007199254740996" },
            new[] { "4.9406564584124654e-324", "0000000000000001", "5e-324" },
            new[] { "2.4703282292062327e-324", "0000000000000000", "0" },
            new[] { "2.4703282292062328e-324", "0000000000000001", "5e-324" },
            new[] { "2.2250738585072011e-308", "000fffffffffffff", "2.225073858507201e-308" },
            new[] { "1.7976931348623158e308", "7fefffffffffffff", "1.7976931348623157e+308" },
            new[] { "-1e-400", "8000000000000000", "-0" },
            new[] { tie, "3ff0000000000000", "1" },
            new[] { tie + new string('0', 900) + "1", "3ff0000000000001", "1.0000000000000002" },
            new[] { "0.0000152587890625", "3ef0000000000000", "1.52587890625e-05" },
            new[] { "123456789012345678901234567890", "45f8ee90ff6c373e", "1.2345678901234568e+29" },
            new[] { "5e-7", "3ea0c6f7a0b5ed8d", "5e-07" },
            new[] { "0.0001", "3f1a36e2eb1c432d", "1e-04" },
        };
        foreach (string[] row in cases)
        {
            double? value = NumberText.Parse(row[0]);
            string bits = value.HasValue ? BitConverter.DoubleToInt64Bits(value.Value).ToString("x16") : "none";
            string shown = value.HasValue ? NumberText.Shortest(value.Value) : "";
            Check(bits == row[1] && shown == row[2],
                  (row[0].Length > 40 ? row[0].Substring(0, 40) + "..." : row[0]) + " reads as " + bits + ", shown " + shown);
        }
        // Started elsewhere than the runtime's parse: a few steps away, the
        // walk settles it (through a tie to even); far away, the search does.
        var starts = new[]
        {
            new[] { "9007199254740995", "9007199254740990", "4340000000000002" },
            new[] { "9007199254740993", "9007199254741000", "4340000000000000" },
            new[] { "9007199254740993", "0", "4340000000000000" },
            new[] { "4.9406564584124654e-324", "1e308", "0000000000000001" },
            new[] { "1.7976931348623158e308", "0", "7fefffffffffffff" },
            new[] { "2.4703282292062327e-324", "1", "0000000000000000" },
        };
        foreach (string[] row in starts)
        {
            double? value = NumberText.Parse(row[0], double.Parse(row[1], System.Globalization.CultureInfo.InvariantCulture));
            string bits = value.HasValue ? BitConverter.DoubleToInt64Bits(value.Value).ToString("x16") : "none";
            Check(bits == row[2], row[0] + " read from " + row[1] + " is " + bits);
        }
        Check(NumberText.Parse("1.7976931348623159e308") == null && NumberText.Parse("1e99999999999") == null,
              "beyond the largest double's half step is no number");
        Check(NumberText.Fixed(-0.4, 0) == "-0" && NumberText.Fixed(0.125, 2) == "0.12" && NumberText.Fixed(0.375, 2) == "0.38" &&
                  NumberText.Fixed(99.5, 0) == "100" && NumberText.Fixed(1e-5, 3) == "0.000",
              "fixed decimals round half to even and keep a negative sign");
    }

    private static void SampleLayoutsReadTheDemoLaptopsBlocks()
    {
        JsonValue machine = ReadJson("KORVANE_MACHINES_DIR", "demo-laptop.json");
        var blocks = new Dictionary<string, byte[]>();
        foreach (JsonValue adapter in machine.Member("adapters").Items)
        {
            foreach (JsonValue pin in adapter.Member("ppPins").Items)
            {
                foreach (JsonValue module in pin.Member("modules").Items)
                {
                    JsonValue parameters = module.Member("parameters");
                    if (parameters == null) continue;
                    foreach (var block in parameters.Members)
                    {
                        blocks[module.Member("guid").Text + " " + block.Key] = Bytes(block.Value.Text);
                    }
                }
            }
        }
        string[] samples = Directory.GetFiles(Path.Combine(Environment.GetEnvironmentVariable("KORVANE_DOCS_DIR"), "layouts"), "*.json");
        Check(samples.Length >= 3, samples.Length + " sample layouts");
        foreach (string sample in samples.OrderBy(s => s, StringComparer.Ordinal))
        {
            Layout layout = Layout.FromFile(sample);
            byte[] block = blocks[layout.Module + " " + layout.Parameter];
            Check(Hex(layout.Assign(block, layout.Read(block))) == Hex(block) &&
                      layout.AppliesTo(layout.Module.ToUpperInvariant(), layout.Parameter) && !layout.AppliesTo(layout.Module, "99"),
                  Path.GetFileName(sample) + " reads its block and takes it back unchanged");
        }
    }

    private static int Main()
    {
        JsonValue table = ReadJson("KORVANE_FIXTURE_DATA", "layout-values.json");
        EachFormStoresTheNearestValueAndShowsItBack(table);
        ValuesOutsideTheFieldAreRefusedByName(table);
        StoredValuesWithNoTextAreRefusedByName(table);
        LayoutTextsOfTheSharedTableAreRefused(table);
        LayoutFilesOfTheSharedTableAreRefused(table);
        ALayoutIsForTheBlockItNames(table);
        BlocksReadAndChangeFieldByField();
        LayoutsThatCannotBeRightAreRefused();
        FilesAreBoundedAndNamed();
        NumbersReadAndShowAtTheDoublesEdges();
        SampleLayoutsReadTheDemoLaptopsBlocks();
        Console.WriteLine(failures == 0 ? "all checks hold" : failures + " check(s) failed");
        return failures == 0 ? 0 : 1;
    }
}
