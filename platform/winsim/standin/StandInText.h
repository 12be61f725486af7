// Paths and texts between the model's UTF-8 and Windows' UTF-16.
#pragma once

#include <string>

#include "unicode/Unicode.h"

namespace standin {

// UTF-8 into UTF-16; a byte that is no UTF-8 becomes U+FFFD.
inline std::wstring Widen(const std::string& utf8) {
  std::wstring units;
  std::size_t badAt = 0;
  if (unicode::FromUtf8(utf8, units, badAt)) return units;
  units.clear();
  for (const char c : utf8) units.push_back(static_cast<unsigned char>(c) < 0x80 ? static_cast<wchar_t>(c) : 0xFFFD);
  return units;
}

inline std::string Narrow(const std::wstring& units) { return unicode::ToUtf8(units); }

}  // namespace standin
