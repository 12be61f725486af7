// A small JSON reader for layout files, so that the binding needs nothing
// beyond the base class library: strict JSON (RFC 8259), nested at most
// MaxDepth deep, each refusal with its line and column.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Text;

namespace KorvaneInterop
{
    internal sealed class JsonReader
    {
        // A layout nests three deep; far more is not a layout.
        internal const int MaxDepth = 64;
        private const int MaxNestedSource = 80;

        private readonly string text;
        // The way to the value being read: member names and item indexes.
        private readonly List<object> way = new List<object>();
        private int at;

        private JsonReader(string text)
        {
            this.text = text;
        }

        // The document `text` holds. Throws LayoutException saying where it
        // stops being JSON.
        internal static JsonValue Parse(string text)
        {
            var reader = new JsonReader(text);
            // Editors on Windows may start a UTF-8 file with a byte order mark.
            if (text.Length > 0 && text[0] == '\uFEFF') reader.at = 1;
            JsonValue document = reader.Value(0);
            reader.SkipSpace();
            if (reader.at != text.Length) throw reader.NotJson();
            return document;
        }

        private LayoutException NotJson()
        {
            return new LayoutException("is not JSON (" + Position(at) + ")");
        }

        private LayoutException NotJsonAtLastDigit()
        {
            --at;
            return NotJson();
        }

        // "line 2, column 7" (from 1) of a character index.
        private string Position(int index)
        {
            int line = 1;
            int lineStart = 0;
            for (int i = 0; i < index && i < text.Length; ++i)
            {
                if (text[i] != '\n') continue;
                ++line;
                lineStart = i + 1;
            }
            return string.Format(CultureInfo.InvariantCulture, "line {0}, column {1}", line, index - lineStart + 1);
        }

        private void SkipSpace()
        {
            while (at < text.Length && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
        }

        private JsonValue Value(int depth)
        {
            SkipSpace();
            if (at == text.Length) throw NotJson();
            int start = at;
            JsonValue value;
            switch (text[at])
            {
                case '{':
                    value = Nested(JsonKind.Object, depth);
                    break;
                case '[':
                    value = Nested(JsonKind.Array, depth);
                    break;
                case '"':
                    value = new JsonValue(JsonKind.Text, null) { Text = Text() };
                    break;
                case 't':
                    value = Word("true", JsonKind.True);
                    break;
                case 'f':
                    value = Word("false", JsonKind.False);
                    break;
                case 'n':
                    value = Word("null", JsonKind.Null);
                    break;
                default:
                    value = Number();
                    break;
            }
            // A container's text is its members' texts again: kept short.
            bool nested = value.Kind == JsonKind.Object || value.Kind == JsonKind.Array;
            value.Source = text.Substring(start, nested ? Math.Min(at - start, MaxNestedSource) : at - start);
            return value;
        }

        private JsonValue Word(string word, JsonKind kind)
        {
            if (string.CompareOrdinal(text, at, word, 0, word.Length) != 0) throw NotJson();
            at += word.Length;
            return new JsonValue(kind, word);
        }

        private JsonValue Nested(JsonKind kind, int depth)
        {
            if (depth == MaxDepth)
            {
                throw new LayoutException(string.Format(CultureInfo.InvariantCulture,
                                                        "nests deeper than {0} levels ({1})", MaxDepth, Position(at)));
            }
            char close = kind == JsonKind.Object ? '}' : ']';
            var value = new JsonValue(kind, null);
            ++at;
            SkipSpace();
            if (at < text.Length && text[at] == close)
            {
                ++at;
                return value;
            }
            while (true)
            {
                if (kind == JsonKind.Object)
                {
                    SkipSpace();
                    if (at == text.Length || text[at] != '"') throw NotJson();
                    string key = Text();
                    SkipSpace();
                    if (at == text.Length || text[at] != ':') throw NotJson();
                    ++at;
                    way.Add(key);
                    value.Add(key, Value(depth + 1));
                }
                else
                {
                    way.Add(value.Items.Count);
                    value.Items.Add(Value(depth + 1));
                }
                way.RemoveAt(way.Count - 1);
                SkipSpace();
                if (at < text.Length && text[at] == ',')
                {
                    ++at;
                    continue;
                }
                if (at < text.Length && text[at] == close)
                {
                    ++at;
                    return value;
                }
                throw NotJson();
            }
        }

        // A quoted text, at its opening quote.
        private string Text()
        {
            ++at;
            var value = new StringBuilder();
            while (true)
            {
                if (at == text.Length) throw NotJson();
                char c = text[at];
                if (c == '"')
                {
                    ++at;
                    return value.ToString();
                }
                if (c < 0x20) throw NotJson();
                if (c != '\\')
                {
                    if (char.IsLowSurrogate(c)) throw NotJson();
                    if (char.IsHighSurrogate(c))
                    {
                        if (at + 1 == text.Length || !char.IsLowSurrogate(text[at + 1])) throw NotJson();
                        value.Append(c);
                        c = text[++at];
                    }
                    value.Append(c);
                    ++at;
                    continue;
                }
                ++at;
                if (at == text.Length) throw NotJson();
                char escaped = text[at];
                int simple = "\"\\/bfnrt".IndexOf(escaped);
                if (simple >= 0)
                {
                    value.Append("\"\\/\b\f\n\r\t"[simple]);
                    ++at;
                    continue;
                }
                if (escaped != 'u') throw NotJson();
                ++at;
                char unit = Hex4();
                // A refused escape is placed at its last digit, as the tool places it.
                if (char.IsLowSurrogate(unit)) throw NotJsonAtLastDigit();
                if (char.IsHighSurrogate(unit))
                {
                    if (at + 1 >= text.Length || text[at] != '\\' || text[at + 1] != 'u')
                    {
                        // Past a backslash, what stands where the u should is refused.
                        if (at + 1 < text.Length && text[at] == '\\') ++at;
                        throw NotJson();
                    }
                    at += 2;
                    char low = Hex4();
                    if (!char.IsLowSurrogate(low)) throw NotJsonAtLastDigit();
                    value.Append(unit);
                    unit = low;
                }
                value.Append(unit);
            }
        }

        private char Hex4()
        {
            int unit = 0;
            for (int i = 0; i < 4; ++i, ++at)
            {
                int digit = at < text.Length ? "0123456789abcdef".IndexOf(char.ToLowerInvariant(text[at])) : -1;
                if (digit < 0) throw NotJson();
                unit = unit * 16 + digit;
            }
            return (char)unit;
        }

        // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
        private JsonValue Number()
        {
            int start = at;
            if (at < text.Length && text[at] == '-') ++at;
            if (at < text.Length && text[at] == '0') ++at;
            else if (Digits() == 0) throw NotJson();
            bool whole = true;
            if (at < text.Length && text[at] == '.')
            {
                ++at;
                whole = false;
                if (Digits() == 0) throw NotJson();
            }
            if (at < text.Length && (text[at] == 'e' || text[at] == 'E'))
            {
                ++at;
                whole = false;
                if (at < text.Length && (text[at] == '+' || text[at] == '-')) ++at;
                if (Digits() == 0) throw NotJson();
            }
            double? number = NumberText.Parse(text.Substring(start, at - start));
            if (!number.HasValue)
            {
                throw new LayoutException(Member() + "holds a number beyond a double's range");
            }
            return new JsonValue(JsonKind.Number, null) { Number = number.Value, IsWhole = whole };
        }

        // The member the value being read belongs to, as a layout names it:
        // "field #1: 'max' ", "'size' ", or "" for the document itself.
        private string Member()
        {
            if (way.Count == 0 || !(way[0] is string)) return "";
            if ((string)way[0] == "fields" && way.Count >= 2 && way[1] is int)
            {
                string inField = way.Count >= 3 && way[2] is string ? "'" + way[2] + "' " : "";
                return "field #" + ((int)way[1] + 1).ToString(CultureInfo.InvariantCulture) + ": " + inField;
            }
            return "'" + way[0] + "' ";
        }

        private int Digits()
        {
            int start = at;
            while (at < text.Length && text[at] >= '0' && text[at] <= '9') ++at;
            return at - start;
        }
    }
}
