#include "FieldType.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

namespace korvanectl::layout {

namespace {

// A count of bits written as one or two decimal digits.
std::optional<unsigned> BitCount(const std::string& text) {
  if (text.empty() || text.size() > 2) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

struct Form {
  unsigned bits;
  unsigned fraction;
  bool isSigned;
};

// The bits of qM.N or uqM.N; nothing, with the reason, for a malformed one.
std::optional<Form> FixedPointForm(const std::string& text, std::string& problem) {
  const bool isSigned = text[0] == 'q';
  const std::string digits = text.substr(isSigned ? 1 : 2);
  const std::size_t dot = digits.find('.');
  const std::optional<unsigned> integer = dot == std::string::npos ? std::nullopt : BitCount(digits.substr(0, dot));
  const std::optional<unsigned> fraction = dot == std::string::npos ? std::nullopt : BitCount(digits.substr(dot + 1));
  if (!integer || !fraction) {
    problem = "unknown type '" + text + "' (fixed point is qM.N or uqM.N: M integer bits, N fraction bits)";
    return std::nullopt;
  }
  const unsigned bits = *integer + *fraction;
  if (bits != 8 && bits != 16 && bits != 32) {
    problem = "type '" + text + "' has " + std::to_string(bits) +
              " bits; its integer and fraction bits must add up to 8, 16 or 32";
    return std::nullopt;
  }
  if (isSigned && *integer == 0) {
    problem = "type '" + text + "' has no integer bit, and a signed type's integer bits include its sign";
    return std::nullopt;
  }
  return Form{bits, *fraction, isSigned};
}

}  // namespace

std::optional<FieldType> FieldType::Parse(const std::string& text, std::string& problem) {
  struct Named {
    const char* name;
    Form form;
  };
  static const Named kWhole[] = {{"u8", {8, 0, false}},   {"i8", {8, 0, true}},   {"u16", {16, 0, false}},
                                 {"i16", {16, 0, true}}, {"u32", {32, 0, false}}, {"i32", {32, 0, true}}};
  for (const Named& whole : kWhole) {
    if (text == whole.name) return FieldType(text, whole.form.bits, 0, whole.form.isSigned, false);
  }
  if (text == "f32") return FieldType(text, 32, 0, true, true);
  if (text.rfind("q", 0) == 0 || text.rfind("uq", 0) == 0) {
    const std::optional<Form> form = FixedPointForm(text, problem);
    if (!form) return std::nullopt;
    return FieldType(text, form->bits, form->fraction, form->isSigned, false);
  }
  problem = "unknown type '" + text + "' (types: u8 i8 u16 i16 u32 i32 f32, qM.N, uqM.N)";
  return std::nullopt;
}

std::uint32_t FieldType::Load(const std::uint8_t* bytes) const {
  std::uint32_t raw = 0;
  for (std::size_t i = 0; i < Bytes(); ++i) raw |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  return raw;
}

void FieldType::Store(std::uint32_t raw, std::uint8_t* bytes) const {
  for (std::size_t i = 0; i < Bytes(); ++i) bytes[i] = static_cast<std::uint8_t>(raw >> (8 * i));
}

double FieldType::Value(std::uint32_t raw) const {
  if (float_) {
    float value = 0;
    std::memcpy(&value, &raw, sizeof value);
    return value;
  }
  const std::uint64_t span = std::uint64_t{1} << bits_;
  std::int64_t whole = static_cast<std::int64_t>(raw & (span - 1));
  if (signed_ && whole >= static_cast<std::int64_t>(span / 2)) whole -= static_cast<std::int64_t>(span);
  return std::ldexp(static_cast<double>(whole), -static_cast<int>(fraction_));
}

double FieldType::Lowest() const {
  if (float_) return -FLT_MAX;
  if (!signed_) return 0;
  return std::ldexp(-1.0, static_cast<int>(bits_ - 1 - fraction_));
}

double FieldType::Highest() const {
  if (float_) return FLT_MAX;
  const std::uint64_t top = (std::uint64_t{1} << (signed_ ? bits_ - 1 : bits_)) - 1;
  return std::ldexp(static_cast<double>(top), -static_cast<int>(fraction_));
}

std::optional<std::uint32_t> FieldType::Nearest(double value) const {
  if (float_) {
    // Half an ulp above the largest float rounds to infinity (ties to even).
    const double beyond = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
    if (!(std::fabs(value) < beyond)) return std::nullopt;
    const float stored = static_cast<float>(value);
    std::uint32_t raw = 0;
    std::memcpy(&raw, &stored, sizeof raw);
    return raw;
  }
  // Scaling by a power of two is exact. A value half a step or more beyond
  // an edge has no representable value within half a step of it.
  const double steps = std::round(std::ldexp(value, static_cast<int>(fraction_)));
  const double span = std::ldexp(1.0, static_cast<int>(bits_));
  const double lowest = signed_ ? -span / 2 : 0;
  const double highest = (signed_ ? span / 2 : span) - 1;
  // Also false for not-a-number.
  if (!(steps >= lowest && steps <= highest)) return std::nullopt;
  const std::uint64_t mask = (std::uint64_t{1} << bits_) - 1;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(steps)) & mask);
}

}  // namespace korvanectl::layout
