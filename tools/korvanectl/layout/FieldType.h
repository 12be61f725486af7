// The stored forms a layout field may take: whole numbers and fixed point
// (one form: a whole number is fixed point without fraction bits) and 32-bit
// floating point, all little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace korvanectl::layout {

class FieldType {
 public:
  // u8 i8 u16 i16 u32 i32 f32, qM.N (signed, M integer bits counting the
  // sign) or uqM.N (unsigned), with M+N 8, 16 or 32. Nothing for another
  // text; `problem` then says what is wrong with it.
  static std::optional<FieldType> Parse(const std::string& text, std::string& problem);

  const std::string& Name() const { return name_; }
  std::size_t Bytes() const { return bits_ / 8; }
  bool IsFloat() const { return float_; }
  // A whole number (no fraction bits): shown without a decimal point.
  bool IsWhole() const { return !float_ && fraction_ == 0; }
  unsigned FractionBits() const { return fraction_; }

  // The stored bits of one value, at `bytes`, little-endian.
  std::uint32_t Load(const std::uint8_t* bytes) const;
  void Store(std::uint32_t raw, std::uint8_t* bytes) const;

  // The number the bits stand for; exact, as every form fits a double.
  double Value(std::uint32_t raw) const;
  // The bits of the representable value nearest to `value` (ties away from
  // zero; floating point: to even), or nothing when none lies within half a
  // step of it: beyond the form's range, not a number, the infinities.
  std::optional<std::uint32_t> Nearest(double value) const;
  double Lowest() const;
  double Highest() const;

 private:
  FieldType(std::string name, unsigned bits, unsigned fraction, bool isSigned, bool isFloat)
      : name_(std::move(name)), bits_(bits), fraction_(fraction), signed_(isSigned), float_(isFloat) {}

  std::string name_;
  unsigned bits_;
  unsigned fraction_;
  bool signed_;
  bool float_;
};

}  // namespace korvanectl::layout
