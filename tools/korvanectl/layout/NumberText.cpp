#include "NumberText.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace korvanectl::layout {

namespace {

// The digits and power of ten of scientific text such as "-5.2369035e+10":
// a value of 0.digits times 10^point, trailing zeros dropped.
struct Digits {
  bool negative = false;
  std::string digits;  // no leading or trailing zeros; empty for zero
  long point = 0;      // digits before the decimal point (negative: zeros after it first)
};

Digits OfScientific(const std::string& text) {
  Digits number;
  std::size_t at = 0;
  if (at < text.size() && text[at] == '-') {
    number.negative = true;
    ++at;
  }
  long before = 0;
  bool pointSeen = false;
  for (; at < text.size() && text[at] != 'e'; ++at) {
    if (text[at] == '.') {
      pointSeen = true;
      continue;
    }
    if (!pointSeen) ++before;
    number.digits += text[at];
  }
  const long exponent = at < text.size() ? std::strtol(text.c_str() + at + 1, nullptr, 10) : 0;
  const std::size_t first = number.digits.find_first_not_of('0');
  if (first == std::string::npos) return Digits{number.negative, "", 0};
  number.digits.erase(number.digits.find_last_not_of('0') + 1);
  number.digits.erase(0, first);
  number.point = before - static_cast<long>(first) + exponent;
  return number;
}

// Fixed notation or scientific (at least two exponent digits), whichever is
// shorter; fixed on a tie.
std::string Notation(const Digits& number) {
  const std::string sign = number.negative ? "-" : "";
  if (number.digits.empty()) return sign + "0";
  const std::string& digits = number.digits;
  const long length = static_cast<long>(digits.size());
  std::string fixed;
  if (number.point <= 0) {
    fixed = "0." + std::string(static_cast<std::size_t>(-number.point), '0') + digits;
  } else if (number.point >= length) {
    fixed = digits + std::string(static_cast<std::size_t>(number.point - length), '0');
  } else {
    fixed = digits.substr(0, static_cast<std::size_t>(number.point)) + "." +
            digits.substr(static_cast<std::size_t>(number.point));
  }
  const long power = number.point - 1;
  std::string exponent = std::to_string(power < 0 ? -power : power);
  if (exponent.size() < 2) exponent.insert(0, "0");
  const std::string scientific =
      digits.substr(0, 1) + (length > 1 ? "." + digits.substr(1) : "") + "e" + (power < 0 ? "-" : "+") + exponent;
  return sign + (fixed.size() <= scientific.size() ? fixed : scientific);
}

std::string Scientific(double value, std::optional<int> precision) {
  char buffer[64];
  const auto result = precision ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, *precision)
                                : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  return std::string(buffer, result.ptr);
}

// Of a number that from_chars found beyond a double's range: whether it lies
// nearer zero than the least double rather than beyond the largest, told by
// the power of ten of its first significant digit.
bool NearerZero(const char* at, const char* last) {
  long long order = 0;
  bool pointSeen = false;
  bool significant = false;
  for (; at != last && *at != 'e' && *at != 'E'; ++at) {
    if (*at == '.') {
      pointSeen = true;
    } else if (*at >= '0' && *at <= '9') {
      significant = significant || *at != '0';
      if (!pointSeen && significant) ++order;
      if (pointSeen && !significant) --order;
    }
  }
  long long exponent = 0;
  bool below = false;
  if (at != last) {
    ++at;
    if (at != last && (*at == '+' || *at == '-')) below = *at++ == '-';
    // Far beyond any double either way; the rest cannot matter.
    for (; at != last; ++at) exponent = exponent < 1000000000 ? exponent * 10 + (*at - '0') : exponent;
  }
  return order + (below ? -exponent : exponent) < 0;
}

}  // namespace

std::optional<double> ParseNumber(const std::string& text) {
  const char* first = text.data();
  const char* last = first + text.size();
  const auto digitOrPoint = [&](const char* at) { return at != last && (*at == '.' || (*at >= '0' && *at <= '9')); };
  if (first != last && *first == '+') {
    ++first;
    if (!digitOrPoint(first)) return std::nullopt;
  } else if (!digitOrPoint(first) && !(first != last && *first == '-' && digitOrPoint(first + 1))) {
    return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
  if (end != last) return std::nullopt;
  if (error == std::errc::result_out_of_range && NearerZero(first, last)) return *first == '-' ? -0.0 : 0.0;
  if (error != std::errc() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string Shortest(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return Notation(OfScientific(Scientific(value, std::nullopt)));
}

std::string ShortestFloat(std::uint32_t raw, const std::function<std::optional<std::uint32_t>(double)>& stores) {
  float stored = 0;
  std::memcpy(&stored, &raw, sizeof stored);
  if (!std::isfinite(stored)) return Shortest(stored);
  for (int digits = 1; digits <= 9; ++digits) {
    const std::string text = Scientific(stored, digits - 1);
    const std::optional<double> back = ParseNumber(text);
    if (back && stores(*back) == raw) return Notation(OfScientific(text));
  }
  return Shortest(stored);
}

std::string Fixed(double value, int decimals) {
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr);
}

}  // namespace korvanectl::layout
