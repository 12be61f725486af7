// Parameter identifiers as a host may pass them: the decimal number of a
// firmware parameter, the property key text of an APO parameter, and the short
// decimal fields that discovery reads out of registry text. Each reading is
// checked against a plain restatement of the form it accepts.
#include <cstring>
#include <stdexcept>
#include <string>

#include "FuzzSupport.h"
#include "addressing/Conversions.h"
#include "control/ModuleOperations.h"

namespace {

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
// The range from tab to carriage return takes in line feed, vertical tab and form feed. Any other
// wide space ends the scan before a digit is found.
bool IsSpace(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

// White space, an optional sign, digits: where the digits start and end.
struct Number {
  bool negative = false;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// An empty digit run (begin equal to end) means no number, and an end short of the text's size
// means trailing text. " -12x" gives negative, begin 2, end 4.
Number ScanNumber(const std::wstring& text) {
  Number number;
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  // One sign at most is stepped over, so "+-5" leaves an empty digit run.
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) number.negative = text[i++] == L'-';
  number.begin = i;
  while (i < text.size() && IsDigit(text[i])) ++i;
  number.end = i;
  return number;
}

// The digits' value, or more than `limit` when they exceed it.
unsigned long long ValueOf(const std::wstring& text, const Number& number, unsigned long long limit) {
  unsigned long long value = 0;
  for (std::size_t i = number.begin; i < number.end; ++i) {
    value = value * 10 + static_cast<unsigned long long>(text[i] - L'0');
    // Stopping at the first excess keeps the 64-bit value from wrapping, however many digits
    // follow.
    if (value > limit) return limit + 1;
  }
  return value;
}

void Expect(const std::exception& error, const char* message, const char* what) {
  fuzz::Require(std::strcmp(error.what(), message) == 0, what);
}

// Each outcome must match its own condition. Range is judged before trailing text: "4294967296x"
// has to be out of range, while "12x" has to be refused for its tail.
void CheckParameterNumber(const std::wstring& text) {
  const Number number = ScanNumber(text);
  const unsigned long long value = ValueOf(text, number, 0xFFFFFFFFull);
  try {
    const std::uint32_t parsed = korvane::addressing::ParseParameterId(text);
    fuzz::Require(number.end > number.begin && value <= 0xFFFFFFFFull && number.end == text.size(),
                  "a firmware parameter number was read from text that is not one");
    const auto magnitude = static_cast<std::uint32_t>(value);
    // A minus sign wraps modulo 2^32, so "-1" must read as 4294967295.
    fuzz::Require(parsed == (number.negative ? 0u - magnitude : magnitude), "a firmware parameter number misread");
  } catch (const std::out_of_range& error) {
    Expect(error, "stoul argument out of range", "out-of-range text of a firmware parameter number");
    fuzz::Require(number.end > number.begin && value > 0xFFFFFFFFull, "an in-range number refused as out of range");
  } catch (const std::invalid_argument& error) {
    Expect(error, "invalid stoul argument", "invalid-argument text of a firmware parameter number");
    fuzz::Require(number.end == number.begin, "a number refused as having no digits");
  } catch (const std::runtime_error& error) {
    Expect(error, "The input string does not represent an integer number", "trailing-text error of a number");
    fuzz::Require(number.end > number.begin && value <= 0xFFFFFFFFull && number.end < text.size(),
                  "a whole number refused for trailing text");
  }
}

// Unlike the parameter number, trailing text is no error here: "12x" must read as 12. A
// std::runtime_error is not caught, so it would escape the harness.
void CheckShortDecimal(const std::wstring& text) {
  const Number number = ScanNumber(text);
  // An int reaches one further below zero: "-2147483648" is in range, "2147483648" is not.
  const unsigned long long limit = number.negative ? 2147483648ull : 2147483647ull;
  const unsigned long long value = ValueOf(text, number, limit);
  try {
    const int parsed = korvane::addressing::ParseShortDecimal(text);
    fuzz::Require(number.end > number.begin && value <= limit, "a short decimal read from text that is not one");
    // Negated as long long because the magnitude 2147483648 does not fit an int.
    const long long expected = number.negative ? -static_cast<long long>(value) : static_cast<long long>(value);
    fuzz::Require(parsed == expected, "a short decimal misread");
  } catch (const std::out_of_range& error) {
    Expect(error, "stoi argument out of range", "out-of-range text of a short decimal");
    fuzz::Require(number.end > number.begin && value > limit, "an in-range short decimal refused");
  } catch (const std::invalid_argument& error) {
    Expect(error, "invalid stoi argument", "invalid-argument text of a short decimal");
    fuzz::Require(number.end == number.begin, "a short decimal refused as having no digits");
  }
}

// Checks the half-open range [from, to). An empty range passes, which IsApoKeyForm relies on for a
// key with no digits.
bool AllDigits(const std::wstring& text, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (!IsDigit(text[i])) return false;
  }
  return true;
}

// GUID text, ',', then digits; splitting drops one ',' at the very end, so
// "G," is one element (refused) while "G,," and "G,12," are two.
bool IsApoKeyForm(const std::wstring& text) {
  const std::size_t comma = text.find(L',');
  if (comma == std::wstring::npos) return false;
  GUID guid{};
  if (FAILED(CLSIDFromString(text.substr(0, comma).c_str(), &guid))) return false;
  const std::size_t restBegin = comma + 1;
  std::size_t restEnd = text.size();
  // Must precede the trailing-comma test: for "G," that test would see the separator itself, move
  // restEnd below restBegin, and the empty range would pass.
  if (restEnd == restBegin) return false;
  // Only one comma goes, so "G,,," keeps a comma among the digits and is refused.
  if (text[restEnd - 1] == L',') --restEnd;
  return AllDigits(text, restBegin, restEnd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::wstring text = fuzz::Text(data, size);
  CheckParameterNumber(text);
  CheckShortDecimal(text);
  // Empty text counts as all digits, so IsAllDigits must return true for it.
  fuzz::Require(korvane::control::IsAllDigits(text) == AllDigits(text, 0, text.size()),
                "IsAllDigits disagrees with the digits of the text");
  fuzz::Require(korvane::control::IsApoParameterIdValid(text) == IsApoKeyForm(text),
                "an APO parameter identifier judged against its form");
  return 0;
}
