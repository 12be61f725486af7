// Layouts: what the bytes of a parameter block mean, field by field, as a
// JSON layout file describes them, with the same rules and texts as
// korvanectl's get/set --layout:
//
//     Layout eq = Layout.FromFile("speaker-eq.json");
//     IReadOnlyDictionary<string, string> fields = eq.Read(block);   // {"preGain": "-7.9707", ...}
//     byte[] changed = eq.Assign(block, new Dictionary<string, string> { { "preGain", "-6" } });
//
// The layout is read and checked whole before any block is touched, so a
// layout that cannot be right is refused up front.
using System;
using System.Collections.Generic;
using System.Collections.ObjectModel;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Text;

namespace KorvaneInterop
{
    /// <summary>A layout: the named fields of a parameter block, read from a layout file. Unknown keys,
    /// overlapping fields and fields past the layout's size are refused with the field named
    /// (<see cref="LayoutException"/>).</summary>
    public sealed class Layout
    {
        /// <summary>The largest block a layout describes, and the largest layout file read, in bytes.</summary>
        public const int MaxBytes = 1 << 20;
        private const int MaxFields = 4096;
        private const int MaxNameBytes = 64;
        private const int MaxUnitBytes = 16;
        private static readonly string[] LayoutKeys = { "description", "module", "parameter", "size", "fields" };
        private static readonly string[] FieldKeys = { "name", "offset", "type", "count", "unit", "min", "max" };

        private readonly List<LayoutField> fields = new List<LayoutField>();

        private Layout(JsonValue document)
        {
            if (document.Kind != JsonKind.Object)
            {
                throw new LayoutException("is not a layout: a layout is a JSON object with \"fields\"");
            }
            foreach (var member in document.Members)
            {
                if (Array.IndexOf(LayoutKeys, member.Key) < 0)
                {
                    throw new LayoutException("unknown key '" + member.Key +
                                              "' (a layout takes description, module, parameter, size, fields)");
                }
            }
            Description = Text(document, "description") ?? "";
            Module = Text(document, "module");
            Parameter = Text(document, "parameter");
            JsonValue size = document.Member("size");
            if (size != null)
            {
                Size = Count(size, MaxBytes);
                if (!Size.HasValue) throw new LayoutException("size must be a whole number of bytes, at most " + MaxBytes);
            }
            JsonValue list = document.Member("fields");
            if (list == null || list.Kind != JsonKind.Array || list.Items.Count == 0)
            {
                throw new LayoutException("has no fields: \"fields\" is a list of at least one field");
            }
            if (list.Items.Count > MaxFields) throw new LayoutException("has more than " + MaxFields + " fields");
            for (int position = 0; position < list.Items.Count; ++position)
            {
                LayoutField field = ReadField(list.Items[position], position);
                if (Find(field.Name) != null) throw new LayoutException("field '" + field.Name + "' is named twice");
                fields.Add(field);
            }
            CheckOverlaps();
            if (Size.HasValue)
            {
                foreach (LayoutField field in fields)
                {
                    if (field.End > Size.Value)
                    {
                        throw new LayoutException(string.Format(CultureInfo.InvariantCulture,
                            "field '{0}' ({1}) runs past the layout's size of {2} bytes", field.Name, field.Span(), Size));
                    }
                }
            }
            Fields = fields.AsReadOnly();
        }

        /// <summary>Text for people ("" when the layout gives none).</summary>
        public string Description { get; private set; }
        /// <summary>The module GUID the layout was written for, as written; null for any module.</summary>
        public string Module { get; private set; }
        /// <summary>The parameter id the layout was written for, as written; null for any parameter.</summary>
        public string Parameter { get; private set; }
        /// <summary>The block's size in bytes when the layout fixes it; null for any block its fields fit in.</summary>
        public int? Size { get; private set; }
        /// <summary>The fields, in the file's order.</summary>
        public IReadOnlyList<LayoutField> Fields { get; private set; }

        /// <summary>A layout from its JSON text (at most <see cref="MaxBytes"/> bytes as UTF-8).</summary>
        /// <param name="json">The layout's JSON text.</param>
        /// <returns>The layout.</returns>
        public static Layout Parse(string json)
        {
            if (json == null) throw new ArgumentNullException("json");
            if (json.Length > MaxBytes || Encoding.UTF8.GetByteCount(json) > MaxBytes)
            {
                throw new LayoutException("holds more than a layout's " + MaxBytes + " bytes");
            }
            return new Layout(JsonReader.Parse(json));
        }

        /// <summary>A layout from a layout file (UTF-8 JSON, at most <see cref="MaxBytes"/> bytes). A refusal
        /// names the file.</summary>
        /// <param name="path">The layout file.</param>
        /// <returns>The layout.</returns>
        public static Layout FromFile(string path)
        {
            if (path == null) throw new ArgumentNullException("path");
            try
            {
                return Parse(ReadText(path));
            }
            catch (LayoutException problem)
            {
                throw new LayoutException("layout '" + path + "': " + problem.Message);
            }
        }

        private static string ReadText(string path)
        {
            if (Directory.Exists(path)) throw new LayoutException("is not a regular file");
            byte[] data;
            try
            {
                using (var file = new FileStream(path, FileMode.Open, FileAccess.Read, FileShare.Read))
                {
                    long size = file.CanSeek ? file.Length : 0;
                    if (size > MaxBytes) throw new LayoutException("holds " + size + " bytes, more than a layout's " + MaxBytes);
                    // The file may grow while it is read: read one byte past the limit at most.
                    data = new byte[MaxBytes + 1];
                    int length = 0;
                    for (int read; length < data.Length && (read = file.Read(data, length, data.Length - length)) > 0;)
                    {
                        length += read;
                    }
                    if (length > MaxBytes) throw new LayoutException("holds more than a layout's " + MaxBytes + " bytes");
                    Array.Resize(ref data, length);
                }
            }
            catch (IOException failure)
            {
                throw new LayoutException("cannot be read: " + failure.Message);
            }
            catch (UnauthorizedAccessException failure)
            {
                throw new LayoutException("cannot be read: " + failure.Message);
            }
            try
            {
                return new UTF8Encoding(false, true).GetString(data);
            }
            catch (ArgumentException)
            {
                throw new LayoutException("is not UTF-8 text");
            }
        }

        private static string Text(JsonValue document, string key)
        {
            JsonValue value = document.Member(key);
            if (value == null) return null;
            if (value.Kind != JsonKind.Text) throw new LayoutException("'" + key + "' must be a text");
            return value.Text;
        }

        // A whole number in [0, limit], or null.
        private static int? Count(JsonValue value, int limit)
        {
            if (value.Kind != JsonKind.Number || !value.IsWhole || !(value.Number >= 0 && value.Number <= limit)) return null;
            return (int)value.Number;
        }

        // Letters, digits, '_', '.' and '-', a letter or '_' first: a name that
        // a shell passes as is and that name=value splits without doubt.
        private static bool IsFieldName(string name)
        {
            if (name.Length == 0 || name.Length > MaxNameBytes) return false;
            Func<char, bool> letter = c => (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
            return letter(name[0]) && name.All(c => letter(c) || (c >= '0' && c <= '9') || c == '.' || c == '-');
        }

        private static LayoutField ReadField(JsonValue item, int position)
        {
            string prefix = "field #" + (position + 1).ToString(CultureInfo.InvariantCulture) + ": ";
            if (item.Kind != JsonKind.Object) throw new LayoutException(prefix + "is not an object");
            JsonValue name = item.Member("name");
            if (name == null) throw new LayoutException(prefix + "has no name");
            if (name.Kind != JsonKind.Text || !IsFieldName(name.Text))
            {
                throw new LayoutException(prefix + "name " + Quoted(name.Source) + " is not a field name (letters, digits, '_', " +
                                          "'.', '-', at most " + MaxNameBytes + " bytes, a letter or '_' first)");
            }
            prefix = "field '" + name.Text + "': ";
            foreach (var member in item.Members)
            {
                if (Array.IndexOf(FieldKeys, member.Key) < 0)
                {
                    throw new LayoutException(prefix + "unknown key '" + member.Key +
                                              "' (a field takes name, offset, type, count, unit, min, max)");
                }
            }
            JsonValue offset = item.Member("offset");
            if (offset == null) throw new LayoutException(prefix + "has no offset");
            int? at = Count(offset, MaxBytes);
            if (!at.HasValue) throw new LayoutException(prefix + "offset must be a whole number of bytes, at most " + MaxBytes);
            JsonValue type = item.Member("type");
            if (type == null) throw new LayoutException(prefix + "has no type");
            if (type.Kind != JsonKind.Text) throw new LayoutException(prefix + "type must be a text such as \"u16\" or \"q1.15\"");
            FieldType form;
            try
            {
                form = FieldType.Parse(type.Text);
            }
            catch (LayoutException problem)
            {
                throw new LayoutException(prefix + problem.Message);
            }
            var field = new LayoutField(name.Text, at.Value, form);
            JsonValue count = item.Member("count");
            if (count != null)
            {
                int? n = Count(count, MaxBytes);
                if (!n.HasValue || n == 0) throw new LayoutException(prefix + "count must be a whole number from 1 to " + MaxBytes);
                field.Count = n.Value;
                field.IsArray = true;
            }
            if ((long)field.Offset + (long)field.Form.Bytes * field.Count > MaxBytes)
            {
                throw new LayoutException(prefix + field.Span() + " runs past the largest block a layout describes (" +
                                          MaxBytes + " bytes)");
            }
            JsonValue unit = item.Member("unit");
            if (unit != null)
            {
                if (unit.Kind != JsonKind.Text || Encoding.UTF8.GetByteCount(unit.Text) > MaxUnitBytes)
                {
                    throw new LayoutException(prefix + "unit must be a text of at most " + MaxUnitBytes + " bytes");
                }
                field.Unit = unit.Text;
            }
            field.Min = Limit(item, "min", prefix);
            field.Max = Limit(item, "max", prefix);
            if (field.Min > field.Max) throw new LayoutException(prefix + "min is above max");
            return field;
        }

        // A value's JSON text in a message, cut short where it is long.
        private static string Quoted(string source)
        {
            const int longest = 80;
            return source.Length <= longest ? source : source.Substring(0, longest - 3) + "...";
        }

        private static double? Limit(JsonValue item, string key, string prefix)
        {
            JsonValue limit = item.Member(key);
            if (limit == null) return null;
            if (limit.Kind != JsonKind.Number) throw new LayoutException(prefix + key + " must be a number (in the shown unit)");
            return limit.Number;
        }

        private void CheckOverlaps()
        {
            // OrderBy is a stable sort: fields at one offset keep the file's order.
            List<LayoutField> byOffset = fields.OrderBy(field => field.Offset).ToList();
            for (int i = 1; i < byOffset.Count; ++i)
            {
                LayoutField before = byOffset[i - 1];
                LayoutField after = byOffset[i];
                if (after.Offset < before.End)
                {
                    throw new LayoutException("fields '" + before.Name + "' (" + before.Span() + ") and '" + after.Name +
                                              "' (" + after.Span() + ") overlap");
                }
            }
        }

        /// <summary>The field of that name, or null.</summary>
        /// <param name="name">The field's name.</param>
        /// <returns>The field.</returns>
        public LayoutField Find(string name)
        {
            return fields.FirstOrDefault(field => field.Name == name);
        }

        private string Names()
        {
            return string.Join(", ", fields.Select(field => field.Name));
        }

        /// <summary>Throws <see cref="LayoutException"/> unless the layout describes a block of this size: the
        /// size it fixes, or one every field fits in.</summary>
        /// <param name="size">The block's size in bytes.</param>
        public void CheckSize(int size)
        {
            if (Size.HasValue && Size.Value != size)
            {
                throw new LayoutException(string.Format(CultureInfo.InvariantCulture,
                    "size mismatch: the block holds {0} bytes, the layout describes {1}", size, Size.Value));
            }
            foreach (LayoutField field in fields)
            {
                if (field.End > size)
                {
                    throw new LayoutException(string.Format(CultureInfo.InvariantCulture,
                        "field '{0}' ({1}) runs past the block's {2} bytes", field.Name, field.Span(), size));
                }
            }
        }

        /// <summary>Each field's values as shown, by name, in the layout's order: one text a value.</summary>
        /// <param name="block">The parameter block.</param>
        /// <returns>The texts ("-6.0206", "1000", "-inf" for a dB field holding 0).</returns>
        public IReadOnlyDictionary<string, IReadOnlyList<string>> Texts(byte[] block)
        {
            if (block == null) throw new ArgumentNullException("block");
            CheckSize(block.Length);
            var texts = new Dictionary<string, IReadOnlyList<string>>();
            foreach (LayoutField field in fields)
            {
                var values = new string[field.Count];
                for (int i = 0; i < field.Count; ++i)
                {
                    values[i] = field.Show(field.Form.Load(block, field.Offset + i * field.Form.Bytes));
                }
                texts.Add(field.Name, Array.AsReadOnly(values));
            }
            return new ReadOnlyDictionary<string, IReadOnlyList<string>>(texts);
        }

        /// <summary>Each field's value text by name, an array's values comma-separated: what
        /// <see cref="Assign"/> takes back to the same bytes.</summary>
        /// <param name="block">The parameter block.</param>
        /// <returns>The texts by field name.</returns>
        public IReadOnlyDictionary<string, string> Read(byte[] block)
        {
            var joined = new Dictionary<string, string>();
            foreach (var field in Texts(block)) joined.Add(field.Key, string.Join(",", field.Value));
            return new ReadOnlyDictionary<string, string>(joined);
        }

        /// <summary>The block with the named fields changed, each value a decimal number as typed ("-6",
        /// "0.5", "2e-3"; a dB field also takes "-inf"), an array's values comma-separated; a value is stored
        /// as the representable value nearest to it. <paramref name="block"/> itself is never changed.</summary>
        /// <param name="block">The parameter block.</param>
        /// <param name="values">The fields to change, by name.</param>
        /// <returns>The changed block.</returns>
        /// <exception cref="LayoutException">For an unknown field, a field given twice, the wrong number of
        /// values, a value that is not a number, outside the field's min and max or not representable in its
        /// type, and a block the layout does not describe; the message names the field.</exception>
        public byte[] Assign(byte[] block, IEnumerable<KeyValuePair<string, string>> values)
        {
            if (block == null) throw new ArgumentNullException("block");
            if (values == null) throw new ArgumentNullException("values");
            CheckSize(block.Length);
            var changed = (byte[])block.Clone();
            var done = new HashSet<string>();
            foreach (var assignment in values)
            {
                string name = assignment.Key;
                LayoutField field = name == null ? null : Find(name);
                if (field == null) throw new LayoutException("unknown field '" + name + "' (the layout's fields: " + Names() + ")");
                if (!done.Add(name)) throw new LayoutException("field '" + name + "' is given twice");
                if (assignment.Value == null) throw new ArgumentException("field '" + name + "' is given no value (null)", "values");
                string[] texts = assignment.Value.Split(',');
                if (texts.Length != field.Count)
                {
                    throw new LayoutException(string.Format(CultureInfo.InvariantCulture, "field '{0}' takes {1} {2}; got {3}",
                        name, field.Count, field.Count == 1 ? "value" : "comma-separated values", texts.Length));
                }
                for (int i = 0; i < texts.Length; ++i)
                {
                    string prefix = field.IsArray
                                        ? "field '" + name + "' value " + (i + 1).ToString(CultureInfo.InvariantCulture) + ": "
                                        : "field '" + name + "': ";
                    field.Form.Store(field.Parse(texts[i], prefix), changed, field.Offset + i * field.Form.Bytes);
                }
            }
            return changed;
        }

        /// <summary>Whether the layout was written for this block (or for any block): its module and parameter,
        /// where it names them, compared without regard to letter case.</summary>
        /// <param name="moduleGuid">The module's GUID text.</param>
        /// <param name="parameterId">The parameter id text.</param>
        /// <returns>True when the layout may describe the block.</returns>
        public bool AppliesTo(string moduleGuid, string parameterId)
        {
            return (Module == null || string.Equals(Module, moduleGuid, StringComparison.OrdinalIgnoreCase)) &&
                   (Parameter == null || string.Equals(Parameter, parameterId, StringComparison.OrdinalIgnoreCase));
        }

        // Refuses a layout written for another block than the one this module
        // path and parameter id name (a path without a module GUID: the
        // parameter only).
        internal void CheckFor(string path, string parameterId)
        {
            const string marker = "/Modules/";
            int at = path == null ? -1 : path.LastIndexOf(marker, StringComparison.Ordinal);
            string guid = "";
            if (at >= 0)
            {
                int start = at + marker.Length;
                int end = path.IndexOf('/', start);
                guid = end < 0 ? path.Substring(start) : path.Substring(start, end - start);
            }
            bool otherModule = Module != null && guid.Length > 0 && !string.Equals(Module, guid, StringComparison.OrdinalIgnoreCase);
            bool otherParameter = Parameter != null && !string.Equals(Parameter, parameterId, StringComparison.OrdinalIgnoreCase);
            if (otherModule || otherParameter)
            {
                throw new LayoutException("the layout describes parameter " + (Parameter ?? "(any)") + " of module " +
                                          (Module ?? "(any)") + ", not parameter " + parameterId + " of " +
                                          (guid.Length > 0 ? guid : path));
            }
        }
    }
}
