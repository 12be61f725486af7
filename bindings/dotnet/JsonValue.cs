using System.Collections.Generic;

namespace KorvaneInterop
{
    // One value of a JSON document, as JsonReader read it.
    internal sealed class JsonValue
    {
        private readonly Dictionary<string, int> memberIndex = new Dictionary<string, int>();

        internal JsonValue(JsonKind kind, string source)
        {
            Kind = kind;
            Source = source;
            Members = new List<KeyValuePair<string, JsonValue>>();
            Items = new List<JsonValue>();
        }

        internal JsonKind Kind { get; private set; }
        // The value as the document writes it (an object or array: its start).
        internal string Source { get; set; }
        // Of a text: the text.
        internal string Text { get; set; }
        // Of a number: its value, and whether it is written as a whole number
        // (no point, no exponent).
        internal double Number { get; set; }
        internal bool IsWhole { get; set; }
        // Of an object, in the document's order; a key given twice keeps its
        // first place and its last value, as the tool's reader does.
        internal List<KeyValuePair<string, JsonValue>> Members { get; private set; }
        internal List<JsonValue> Items { get; private set; }

        internal void Add(string key, JsonValue value)
        {
            int at;
            if (memberIndex.TryGetValue(key, out at))
            {
                Members[at] = new KeyValuePair<string, JsonValue>(key, value);
                return;
            }
            memberIndex.Add(key, Members.Count);
            Members.Add(new KeyValuePair<string, JsonValue>(key, value));
        }

        // The member of that key, or null.
        internal JsonValue Member(string key)
        {
            int at;
            return memberIndex.TryGetValue(key, out at) ? Members[at].Value : null;
        }
    }
}
