// Decimal text of the numbers a layout shows and takes, with one rule for
// every host of a layout: the fewest significant digits that give the value
// back, written in fixed notation (zeros padded where the digits end before
// the point) or scientific, whichever is shorter.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace korvanectl::layout {

// A decimal number as typed: an optional sign, ASCII digits with an optional
// point and exponent, the nearest double to it (a zero of its sign when it
// lies nearer zero than any double). Nothing for other text, for the
// infinities and not-a-number, and for a number beyond the doubles' range.
std::optional<double> ParseNumber(const std::string& text);

// The shortest text that reads back to the same double ("nan", "inf",
// "-inf" for those).
std::string Shortest(double value);

// The shortest text of a 32-bit float that `stores` turns back into `raw`,
// its bits, as a value typed is stored: at most 9 significant digits.
std::string ShortestFloat(std::uint32_t raw, const std::function<std::optional<std::uint32_t>(double)>& stores);

// `value` with exactly `decimals` digits after the point.
std::string Fixed(double value, int decimals);

}  // namespace korvanectl::layout
