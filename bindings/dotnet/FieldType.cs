// The stored forms of a layout's fields: whole numbers and fixed point (one
// form: a whole number is fixed point without fraction bits), and 32-bit
// floating point, all little-endian.
using System;
using System.Globalization;

namespace KorvaneInterop
{
    internal sealed class FieldType
    {
        // Half a step above the largest float rounds to infinity (ties to even).
        private static readonly double FloatBeyond = PowerOfTwo(128) - PowerOfTwo(103);

        private FieldType(string name, int bits, int fraction, bool isSigned, bool isFloat)
        {
            Name = name;
            Bits = bits;
            Fraction = fraction;
            Signed = isSigned;
            IsFloat = isFloat;
        }

        internal string Name { get; private set; }
        internal int Bits { get; private set; }
        internal int Fraction { get; private set; }
        internal bool Signed { get; private set; }
        internal bool IsFloat { get; private set; }
        internal int Bytes { get { return Bits / 8; } }
        // Shown without a decimal point.
        internal bool IsWhole { get { return !IsFloat && Fraction == 0; } }

        // u8 i8 u16 i16 u32 i32 f32, qM.N (signed, M integer bits counting the
        // sign) or uqM.N (unsigned), with M+N 8, 16 or 32.
        internal static FieldType Parse(string name)
        {
            switch (name)
            {
                case "u8": return new FieldType(name, 8, 0, false, false);
                case "i8": return new FieldType(name, 8, 0, true, false);
                case "u16": return new FieldType(name, 16, 0, false, false);
                case "i16": return new FieldType(name, 16, 0, true, false);
                case "u32": return new FieldType(name, 32, 0, false, false);
                case "i32": return new FieldType(name, 32, 0, true, false);
                case "f32": return new FieldType(name, 32, 0, true, true);
            }
            if (!name.StartsWith("q", StringComparison.Ordinal) && !name.StartsWith("uq", StringComparison.Ordinal))
            {
                throw new LayoutException("unknown type '" + name + "' (types: u8 i8 u16 i16 u32 i32 f32, qM.N, uqM.N)");
            }
            bool isSigned = name[0] == 'q';
            string form = name.Substring(isSigned ? 1 : 2);
            int dot = form.IndexOf('.');
            int integer = dot < 0 ? -1 : BitCount(form.Substring(0, dot));
            int fraction = dot < 0 ? -1 : BitCount(form.Substring(dot + 1));
            if (integer < 0 || fraction < 0)
            {
                throw new LayoutException("unknown type '" + name +
                                          "' (fixed point is qM.N or uqM.N: M integer bits, N fraction bits)");
            }
            int bits = integer + fraction;
            if (bits != 8 && bits != 16 && bits != 32)
            {
                throw new LayoutException(string.Format(CultureInfo.InvariantCulture,
                    "type '{0}' has {1} bits; its integer and fraction bits must add up to 8, 16 or 32", name, bits));
            }
            if (isSigned && integer == 0)
            {
                throw new LayoutException("type '" + name +
                                          "' has no integer bit, and a signed type's integer bits include its sign");
            }
            return new FieldType(name, bits, fraction, isSigned, false);
        }

        // One or two decimal digits, or -1.
        private static int BitCount(string text)
        {
            if (text.Length == 0 || text.Length > 2) return -1;
            int value = 0;
            foreach (char c in text)
            {
                if (c < '0' || c > '9') return -1;
                value = value * 10 + (c - '0');
            }
            return value;
        }

        internal uint Load(byte[] block, int at)
        {
            uint raw = 0;
            for (int i = 0; i < Bytes; ++i) raw |= (uint)block[at + i] << (8 * i);
            return raw;
        }

        internal void Store(uint raw, byte[] block, int at)
        {
            for (int i = 0; i < Bytes; ++i) block[at + i] = (byte)(raw >> (8 * i));
        }

        // The number the bits stand for; exact, as every form fits a double.
        internal double Value(uint raw)
        {
            if (IsFloat) return BitConverter.ToSingle(BitConverter.GetBytes(raw), 0);
            long span = 1L << Bits;
            long whole = raw & (span - 1);
            if (Signed && whole >= span / 2) whole -= span;
            return whole * PowerOfTwo(-Fraction);
        }

        internal double Lowest
        {
            get
            {
                if (IsFloat) return -float.MaxValue;
                return Signed ? -PowerOfTwo(Bits - 1 - Fraction) : 0;
            }
        }

        internal double Highest
        {
            get
            {
                if (IsFloat) return float.MaxValue;
                long top = (1L << (Signed ? Bits - 1 : Bits)) - 1;
                return top * PowerOfTwo(-Fraction);
            }
        }

        // The bits of the representable value nearest to `value` (fixed
        // point: a half step away from zero; floating point: to even), or
        // null when none lies within half a step of it: beyond the form's
        // range, not a number, the infinities.
        internal uint? Nearest(double value)
        {
            if (IsFloat)
            {
                if (!(Math.Abs(value) < FloatBeyond)) return null;
                // Between the largest float and half a step above it the
                // conversion rounds down to the largest.
                float stored = (float)Math.Max(-float.MaxValue, Math.Min(float.MaxValue, value));
                return BitConverter.ToUInt32(BitConverter.GetBytes(stored), 0);
            }
            // Scaling by a power of two is exact. A value half a step or more
            // beyond an edge has no representable value within half a step.
            double steps = RoundHalfAway(value * PowerOfTwo(Fraction));
            double span = PowerOfTwo(Bits);
            double lowest = Signed ? -span / 2 : 0;
            double highest = (Signed ? span / 2 : span) - 1;
            // Also false for not-a-number.
            if (!(steps >= lowest && steps <= highest)) return null;
            return (uint)((ulong)(long)steps & ((1UL << Bits) - 1));
        }

        // 2^power, exactly, for a power a normal double holds.
        internal static double PowerOfTwo(int power)
        {
            return BitConverter.Int64BitsToDouble((long)(power + 1023) << 52);
        }

        private static double RoundHalfAway(double value)
        {
            double magnitude = Math.Abs(value);
            double whole = Math.Floor(magnitude);
            // Exact: a double's part below one is a double.
            double rounded = magnitude - whole >= 0.5 ? whole + 1 : whole;
            return value < 0 ? -rounded : rounded;
        }
    }
}
