// The owner of a PROPVARIANT received from the platform, and how the library
// reads text out of one: no library function clears a value by hand.
#pragma once

#include <string>

#include "platform/WinApi.h"

namespace korvane::platform {

// A value received from the platform (GetValue and the like); cleared once.
class PropVariantHolder {
 public:
  PropVariantHolder() noexcept { PropVariantInit(&value_); }
  PropVariantHolder(const PropVariantHolder&) = delete;
  PropVariantHolder& operator=(const PropVariantHolder&) = delete;
  ~PropVariantHolder() { PropVariantClear(&value_); }

  const PROPVARIANT& Get() const noexcept { return value_; }
  const PROPVARIANT* operator->() const noexcept { return &value_; }
  // Clears what is held and hands out the variant for the platform to fill.
  PROPVARIANT* Put() noexcept {
    PropVariantClear(&value_);
    return &value_;
  }

 private:
  PROPVARIANT value_;
};

// The text of a value read as text; a value that holds no text (another type,
// or a text pointer the platform left null) reads as no text at all.
inline bool HoldsText(const PROPVARIANT& value) { return value.vt == VT_LPWSTR && value.pwszVal != nullptr; }
inline std::wstring TextOf(const PROPVARIANT& value) {
  return HoldsText(value) ? std::wstring(value.pwszVal) : std::wstring();
}

}  // namespace korvane::platform
