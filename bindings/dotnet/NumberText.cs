// Decimal text of doubles, both ways, exactly: the runtime's own parsing and
// "R" formatting are not promised to be correctly rounded on every runtime the
// binding runs on, and a field's text must be the same digits the other
// Korvane hosts show. A double is m * 2^e, whose decimal expansion is finite,
// so every conversion here works on exact decimal digits and rounds once.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Text;

namespace KorvaneInterop
{
    internal static class NumberText
    {
        // Significant digits kept of a typed number: more than any double's
        // midpoint holds (at most 768), with one sticky digit for the rest, so
        // every comparison with a midpoint comes out as it would in full.
        private const int KeptDigits = 800;
        private const uint LimbBase = 1000000000;

        // A decimal number: Digits (no leading or trailing zeros; empty for
        // zero) times 10^Exponent.
        private struct Exact
        {
            public bool Negative;
            public string Digits;
            public int Exponent;

            public bool IsZero { get { return Digits.Length == 0; } }
            // Digits before the decimal point (negative: zeros after it first).
            public int Point { get { return Digits.Length + Exponent; } }

            public static Exact Of(bool negative, string digits, int exponent)
            {
                int first = 0;
                while (first < digits.Length && digits[first] == '0') ++first;
                int end = digits.Length;
                while (end > first && digits[end - 1] == '0') --end;
                return new Exact
                {
                    Negative = negative,
                    Digits = digits.Substring(first, end - first),
                    Exponent = end > first ? exponent + (digits.Length - end) : 0,
                };
            }
        }

        // ---- text to double --------------------------------------------

        // A decimal number as typed (an optional sign, digits with an optional
        // point, an optional exponent), nearest double, ties to even; null for
        // anything else, and for a number beyond the doubles' range: the
        // infinities and not-a-number are not numbers here. A number too small
        // for a double is a zero of its sign, the nearest double to it.
        internal static double? Parse(string text, double? start = null)
        {
            Exact exact;
            if (!TryRead(text, out exact)) return null;
            double value = ToDouble(exact, start);
            return double.IsInfinity(value) ? (double?)null : value;
        }

        private static bool TryRead(string text, out Exact exact)
        {
            exact = default(Exact);
            int at = 0;
            bool negative = false;
            if (at < text.Length && text[at] == '+')
            {
                ++at;
            }
            else if (at < text.Length && text[at] == '-')
            {
                negative = true;
                ++at;
            }
            var digits = new StringBuilder();
            int whole = ReadDigits(text, ref at, digits);
            int fraction = 0;
            if (at < text.Length && text[at] == '.')
            {
                ++at;
                fraction = ReadDigits(text, ref at, digits);
            }
            if (whole == 0 && fraction == 0) return false;
            long exponent = 0;
            if (at < text.Length && (text[at] == 'e' || text[at] == 'E'))
            {
                ++at;
                bool below = false;
                if (at < text.Length && (text[at] == '+' || text[at] == '-')) below = text[at++] == '-';
                int start = at;
                while (at < text.Length && IsDigit(text[at]))
                {
                    // Far beyond any double either way; the rest cannot matter.
                    if (exponent < 100000000) exponent = exponent * 10 + (text[at] - '0');
                    ++at;
                }
                if (at == start) return false;
                if (below) exponent = -exponent;
            }
            if (at != text.Length) return false;
            exact = Kept(negative, digits.ToString(), exponent - fraction);
            return true;
        }

        private static bool IsDigit(char c)
        {
            return c >= '0' && c <= '9';
        }

        private static int ReadDigits(string text, ref int at, StringBuilder digits)
        {
            int start = at;
            while (at < text.Length && IsDigit(text[at])) digits.Append(text[at++]);
            return at - start;
        }

        // The digits bounded to KeptDigits, the exponent to what a double can
        // reach (beyond it, only the sign and the side matter).
        private static Exact Kept(bool negative, string digits, long exponent)
        {
            int first = 0;
            while (first < digits.Length && digits[first] == '0') ++first;
            if (first == digits.Length) return Exact.Of(negative, "", 0);
            string significant = digits.Substring(first);
            if (significant.Length > KeptDigits)
            {
                bool rest = significant.IndexOfAny("123456789".ToCharArray(), KeptDigits - 1) >= 0;
                exponent += significant.Length - KeptDigits;
                significant = significant.Substring(0, KeptDigits - 1) + (rest ? "1" : "0");
            }
            long point = significant.Length + exponent;
            if (point > 400) return Exact.Of(negative, "1", 400);
            if (point < -400) return Exact.Of(negative, "1", -800);
            return Exact.Of(negative, significant, (int)exponent);
        }

        // The double nearest to an exact decimal, ties to even; an infinity
        // beyond the largest double's half step. The runtime's parse of the
        // leading digits gives where to start (`start`, when given, instead);
        // a few steps from there settle it, and a start far off is searched
        // from all the doubles.
        private static double ToDouble(Exact exact, double? start = null)
        {
            const long infinity = 0x7FF0000000000000;
            long bits = BitConverter.DoubleToInt64Bits(Math.Abs(start ?? Estimate(exact)));
            if (bits >= infinity) bits = 0;
            int step = 0;
            for (; step < 8 && bits < infinity; ++step)
            {
                if (!RoundsToOrBelow(exact, bits)) ++bits;
                else if (bits > 0 && RoundsToOrBelow(exact, bits - 1)) --bits;
                else break;
            }
            if (step == 8)
            {
                long low = 0;
                long high = infinity;
                while (low < high)
                {
                    long middle = low + (high - low) / 2;
                    if (RoundsToOrBelow(exact, middle)) high = middle;
                    else low = middle + 1;
                }
                bits = low;
            }
            double magnitude = BitConverter.Int64BitsToDouble(bits);
            return exact.Negative ? -magnitude : magnitude;
        }

        // Whether the number rounds to the positive double of these bits or
        // to one below it: it lies under their upper midpoint, or on it with
        // these bits the even ones.
        private static bool RoundsToOrBelow(Exact exact, long bits)
        {
            int side = Compare(exact, Midpoint(bits));
            return side < 0 || (side == 0 && (bits & 1) == 0);
        }

        // A double within a step or two of the number, from its first digits.
        private static double Estimate(Exact exact)
        {
            if (exact.IsZero) return 0;
            string leading = exact.Digits.Length > 17 ? exact.Digits.Substring(0, 17) : exact.Digits;
            int exponent = exact.Exponent + (exact.Digits.Length - leading.Length);
            try
            {
                double value = double.Parse(leading + "e" + exponent.ToString(CultureInfo.InvariantCulture),
                                            NumberStyles.Float, CultureInfo.InvariantCulture);
                return double.IsInfinity(value) ? double.MaxValue : value;
            }
            catch (OverflowException)
            {
                return double.MaxValue;
            }
        }

        // The magnitude halfway between the positive double of these bits and
        // the next one up: (2m + 1) * 2^(e - 1).
        private static Exact Midpoint(long bits)
        {
            ulong mantissa;
            int exponent;
            Split(bits, out mantissa, out exponent);
            return OfBinary(2 * mantissa + 1, exponent - 1);
        }

        private static int Compare(Exact number, Exact magnitude)
        {
            if (number.IsZero || magnitude.IsZero) return number.IsZero ? (magnitude.IsZero ? 0 : -1) : 1;
            if (number.Point != magnitude.Point) return number.Point < magnitude.Point ? -1 : 1;
            // Same point and no trailing zeros: the digits compare as texts.
            return Math.Sign(string.CompareOrdinal(number.Digits, magnitude.Digits));
        }

        // ---- double to exact decimal -----------------------------------

        private static void Split(long bits, out ulong mantissa, out int exponent)
        {
            int biased = (int)((bits >> 52) & 0x7FF);
            ulong fraction = (ulong)bits & 0xFFFFFFFFFFFFFUL;
            mantissa = biased == 0 ? fraction : fraction | (1UL << 52);
            exponent = (biased == 0 ? 1 : biased) - 1075;
        }

        private static Exact OfDouble(double value)
        {
            long bits = BitConverter.DoubleToInt64Bits(value);
            ulong mantissa;
            int exponent;
            Split(bits & long.MaxValue, out mantissa, out exponent);
            Exact exact = OfBinary(mantissa, exponent);
            exact.Negative = bits < 0;
            return exact;
        }

        // mantissa * 2^exponent in decimal: times 2^exponent, or times
        // 5^-exponent and the point moved -exponent places.
        private static Exact OfBinary(ulong mantissa, int exponent)
        {
            var limbs = new List<uint>();  // base 10^9, least significant first
            for (ulong rest = mantissa; rest != 0; rest /= LimbBase) limbs.Add((uint)(rest % LimbBase));
            if (exponent >= 0)
            {
                for (int left = exponent; left > 0; left -= 30) Multiply(limbs, 1u << Math.Min(left, 30));
            }
            else
            {
                for (int left = -exponent; left > 0; left -= 13) Multiply(limbs, Power5(Math.Min(left, 13)));
            }
            var digits = new StringBuilder();
            for (int i = limbs.Count - 1; i >= 0; --i)
            {
                digits.Append(limbs[i].ToString(i == limbs.Count - 1 ? "D" : "D9", CultureInfo.InvariantCulture));
            }
            return Exact.Of(false, digits.ToString(), Math.Min(exponent, 0));
        }

        private static uint Power5(int count)
        {
            uint power = 1;
            for (int i = 0; i < count; ++i) power *= 5;
            return power;
        }

        private static void Multiply(List<uint> limbs, uint factor)
        {
            ulong carry = 0;
            for (int i = 0; i < limbs.Count; ++i)
            {
                ulong product = (ulong)limbs[i] * factor + carry;
                limbs[i] = (uint)(product % LimbBase);
                carry = product / LimbBase;
            }
            for (; carry != 0; carry /= LimbBase) limbs.Add((uint)(carry % LimbBase));
        }

        // ---- rounding and notation -------------------------------------

        // The number rounded to `kept` significant digits (from the first
        // digit; 0 or fewer: to zero or one unit above it), half to even.
        private static Exact Round(Exact exact, int kept)
        {
            if (kept >= exact.Digits.Length) return exact;
            int droppedPower = exact.Exponent + (exact.Digits.Length - Math.Max(kept, 0));
            if (kept < 0) return Exact.Of(exact.Negative, "", 0);
            string head = exact.Digits.Substring(0, kept);
            char first = exact.Digits[kept];
            bool more = exact.Digits.Length > kept + 1;  // no trailing zeros: the rest is above zero
            bool odd = kept > 0 && (head[kept - 1] - '0') % 2 == 1;
            bool up = first > '5' || (first == '5' && (more || odd));
            return Exact.Of(exact.Negative, up ? Increment(head) : head, droppedPower);
        }

        private static string Increment(string digits)
        {
            char[] chars = digits.ToCharArray();
            for (int i = chars.Length - 1; i >= 0; --i)
            {
                if (chars[i] != '9')
                {
                    ++chars[i];
                    return new string(chars);
                }
                chars[i] = '0';
            }
            return "1" + new string(chars);
        }

        // The value with exactly `decimals` digits after the point, half to
        // even, as C's %.*f writes it (a negative value keeps its sign when it
        // rounds to zero).
        internal static string Fixed(double value, int decimals)
        {
            Exact exact = OfDouble(value);
            Exact rounded = Round(exact, exact.Point + decimals);
            var text = new StringBuilder(rounded.Negative ? "-" : "");
            string digits = rounded.Digits;
            int point = rounded.Point;
            if (rounded.IsZero || point <= 0) text.Append('0');
            else text.Append(digits, 0, Math.Min(point, digits.Length)).Append('0', Math.Max(point - digits.Length, 0));
            if (decimals == 0) return text.ToString();
            text.Append('.');
            for (int place = 0; place < decimals; ++place)
            {
                int at = point + place;  // index into the digits of this place
                text.Append(!rounded.IsZero && at >= 0 && at < digits.Length ? digits[at] : '0');
            }
            return text.ToString();
        }

        // The shortest text that reads back to the same double (the nearest
        // such when two do), in the shorter of fixed and scientific notation
        // (fixed on a tie); "nan", "inf", "-inf" for the others.
        internal static string Shortest(double value)
        {
            if (double.IsNaN(value)) return "nan";
            if (double.IsInfinity(value)) return value < 0 ? "-inf" : "inf";
            Exact exact = OfDouble(value);
            if (exact.IsZero) return Notation(exact);
            for (int kept = 1; kept < 17; ++kept)
            {
                Exact nearest = Round(exact, kept);
                if (ToDouble(nearest) == value) return Notation(nearest);
                // Beside a power of two the steps differ on either side: the
                // other neighbour at this many digits may read back where the
                // nearer one does not.
                Exact other = Neighbour(nearest, exact, kept);
                if (ToDouble(other) == value) return Notation(other);
            }
            return Notation(Round(exact, 17));
        }

        // The `kept`-digit number one unit in the last place from `nearest`,
        // on the other side of `exact`.
        private static Exact Neighbour(Exact nearest, Exact exact, int kept)
        {
            int unitPower = exact.Point - kept;
            // nearest in whole units of 10^unitPower (it may have gained a digit rounding up).
            string units = nearest.Digits + new string('0', nearest.Exponent - unitPower);
            bool above = Compare(nearest, exact) > 0;
            return Exact.Of(exact.Negative, above ? Decrement(units) : Increment(units), unitPower);
        }

        private static string Decrement(string digits)
        {
            char[] chars = digits.ToCharArray();
            for (int i = chars.Length - 1; i >= 0; --i)
            {
                if (chars[i] != '0')
                {
                    --chars[i];
                    return new string(chars);
                }
                chars[i] = '9';
            }
            return "";  // not reached: a nearest above a nonzero number is above zero
        }

        // The shortest text that a 32-bit float field stores as the same bits
        // again through a double, as a value typed is stored; at most 9
        // significant digits.
        internal static string ShortestSingle(uint raw, Func<double, uint?> store)
        {
            double stored = BitConverter.ToSingle(BitConverter.GetBytes(raw), 0);
            if (double.IsNaN(stored) || double.IsInfinity(stored)) return Shortest(stored);
            Exact exact = OfDouble(stored);
            for (int kept = 1; kept <= 9; ++kept)
            {
                Exact nearest = Round(exact, kept);
                if (store(ToDouble(nearest)) == raw) return Notation(nearest);
            }
            return Shortest(stored);
        }

        // Fixed notation or scientific (at least two exponent digits),
        // whichever is shorter; fixed on a tie.
        private static string Notation(Exact exact)
        {
            string sign = exact.Negative ? "-" : "";
            if (exact.IsZero) return sign + "0";
            string digits = exact.Digits;
            int point = exact.Point;
            string fixedText;
            if (point <= 0) fixedText = "0." + new string('0', -point) + digits;
            else if (exact.Exponent >= 0) fixedText = digits + new string('0', exact.Exponent);
            else fixedText = digits.Substring(0, point) + "." + digits.Substring(point);
            int power = point - 1;
            string scientific = digits.Substring(0, 1) + (digits.Length > 1 ? "." + digits.Substring(1) : "") + "e" +
                                (power < 0 ? "-" : "+") + Math.Abs(power).ToString("D2", CultureInfo.InvariantCulture);
            return sign + (fixedText.Length <= scientific.Length ? fixedText : scientific);
        }
    }
}
