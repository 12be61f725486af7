// One field of a layout: where it lies in the block, its stored form and
// unit, and its values' texts both ways. A value is stored as the
// representable value nearest to it; fixed point and whole numbers are shown
// exactly, 32-bit floats and dB levels as the shortest text that stores the
// same bits again, so what is shown is taken back to the same bytes.
using System;
using System.Globalization;

namespace KorvaneInterop
{
    /// <summary>A field of a <see cref="Layout"/>, as its layout file describes it.</summary>
    public sealed class LayoutField
    {
        internal LayoutField(string name, int offset, FieldType form)
        {
            Name = name;
            Offset = offset;
            Form = form;
            Count = 1;
            Unit = "";
        }

        /// <summary>The field's name, unique in its layout.</summary>
        public string Name { get; private set; }
        /// <summary>Where the field starts, in bytes from the block's start.</summary>
        public int Offset { get; private set; }
        /// <summary>The stored form: "u8", "i16", "f32", "q1.15", "uq8.8" and the like.</summary>
        public string Type { get { return Form.Name; } }
        /// <summary>How many values the field holds, one after the other (1 unless it is an array).</summary>
        public int Count { get; internal set; }
        /// <summary>Whether the layout gives the field a count: its values are written comma-separated.</summary>
        public bool IsArray { get; internal set; }
        /// <summary>The unit shown after the value ("" for none); "dB" shows and takes the stored linear
        /// value as 20·log10 of it.</summary>
        public string Unit { get; internal set; }
        /// <summary>The least value a field takes, in the shown unit; null for no bound.</summary>
        public double? Min { get; internal set; }
        /// <summary>The greatest value a field takes, in the shown unit; null for no bound.</summary>
        public double? Max { get; internal set; }

        internal FieldType Form { get; private set; }
        internal bool Decibels { get { return Unit == "dB"; } }
        internal int End { get { return Offset + Form.Bytes * Count; } }

        // "bytes 4 to 7", for messages.
        internal string Span()
        {
            return End - Offset == 1
                       ? "byte " + Offset.ToString(CultureInfo.InvariantCulture)
                       : string.Format(CultureInfo.InvariantCulture, "bytes {0} to {1}", Offset, End - 1);
        }

        internal string WithUnit(string text)
        {
            return Unit.Length == 0 ? text : text + " " + Unit;
        }

        // The stored bits nearest to a value in the shown unit, or null when
        // the form cannot hold it; Min and Max are not looked at.
        internal uint? Encode(double shown)
        {
            if (!Decibels) return Form.Nearest(shown);
            if (double.IsNaN(shown)) return null;
            return Form.Nearest(double.IsNegativeInfinity(shown) ? 0.0 : Math.Pow(10.0, shown / 20));
        }

        // The stored bits as shown.
        internal string Show(uint raw)
        {
            double stored = Form.Value(raw);
            if (Decibels)
            {
                if (double.IsNaN(stored)) return "nan";
                if (stored < 0)
                {
                    throw new LayoutException("field '" + Name + "' holds " + PlainText(raw) +
                                              ", below zero, which has no level in dB");
                }
                if (stored == 0 || double.IsInfinity(stored)) return stored == 0 ? "-inf" : "inf";
                return FewestDecimals(20 * Math.Log10(stored), raw);
            }
            return PlainText(raw);
        }

        // The stored bits as shown without a unit: whole numbers and fixed
        // point exactly, floats as their shortest text.
        private string PlainText(uint raw)
        {
            double stored = Form.Value(raw);
            if (double.IsNaN(stored) || double.IsInfinity(stored)) return NumberText.Shortest(stored);
            if (Form.IsWhole) return NumberText.Fixed(stored, 0);
            if (Form.IsFloat) return NumberText.ShortestSingle(raw, Form.Nearest);
            // Fixed point shows its exact value: N fraction bits take at most N decimals.
            string text = NumberText.Fixed(stored, Form.Fraction);
            return text.IndexOf('.') < 0 ? text : text.TrimEnd('0').TrimEnd('.');
        }

        // The fewest decimals in fixed notation that store the same bits.
        private string FewestDecimals(double level, uint raw)
        {
            for (int decimals = 0; decimals <= 17; ++decimals)
            {
                string text = NumberText.Fixed(level, decimals);
                double? back = NumberText.Parse(text);
                if (back.HasValue && Encode(back.Value) == raw) return text;
            }
            return NumberText.Shortest(level);
        }

        // The bits of one value as typed, checked against Min, Max and the
        // form; `prefix` names the field (and the value of an array).
        internal uint Parse(string text, string prefix)
        {
            double? value = NumberText.Parse(text);
            if (!value.HasValue && Decibels && text == "-inf") value = double.NegativeInfinity;
            if (!value.HasValue)
            {
                throw new LayoutException(prefix + "'" + text + "' is not a number" +
                                          (Decibels ? " (a level in dB, or -inf for a linear 0)" : ""));
            }
            if (Min.HasValue && value < Min)
            {
                throw new LayoutException(prefix + text + " is below the field's min of " +
                                          WithUnit(NumberText.Shortest(Min.Value)));
            }
            if (Max.HasValue && value > Max)
            {
                throw new LayoutException(prefix + text + " is above the field's max of " +
                                          WithUnit(NumberText.Shortest(Max.Value)));
            }
            uint? raw = Encode(value.Value);
            if (!raw.HasValue)
            {
                string what = Decibels ? text + " dB (linear " + NumberText.Shortest(Math.Pow(10.0, value.Value / 20)) + ")"
                                       : text;
                throw new LayoutException(prefix + what + " is not representable in " + Form.Name + ", which holds " +
                                          NumberText.Shortest(Form.Lowest) + " to " + NumberText.Shortest(Form.Highest));
            }
            return raw.Value;
        }
    }
}
