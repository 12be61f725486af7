// Owners of the platform's other allocations: task-memory texts, received
// PROPVARIANT values and registry keys. No library function frees these by hand.
#pragma once

#include <string>
#include <utility>

#include "platform/WinApi.h"

namespace korvane::platform {

// Memory handed out by the platform that must go back through CoTaskMemFree.
template <class T>
class CoTaskMemPtr {
 public:
  CoTaskMemPtr() noexcept = default;
  CoTaskMemPtr(const CoTaskMemPtr&) = delete;
  CoTaskMemPtr& operator=(const CoTaskMemPtr&) = delete;
  CoTaskMemPtr(CoTaskMemPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  CoTaskMemPtr& operator=(CoTaskMemPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }
  ~CoTaskMemPtr() { Reset(); }

  T* Get() const noexcept { return ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }
  T** Put() noexcept {
    Reset();
    return &ptr_;
  }
  void Reset() noexcept {
    if (ptr_ != nullptr) CoTaskMemFree(std::exchange(ptr_, nullptr));
  }

 private:
  T* ptr_ = nullptr;
};

// A platform text such as a device id; null reads as empty text.
using CoTaskMemText = CoTaskMemPtr<WCHAR>;
inline std::wstring ToWString(const CoTaskMemText& text) {
  return text ? std::wstring(text.Get()) : std::wstring();
}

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

// An open registry key.
class RegKey {
 public:
  RegKey() noexcept = default;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  RegKey(RegKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
  RegKey& operator=(RegKey&& other) noexcept {
    if (this != &other) {
      Reset();
      key_ = std::exchange(other.key_, nullptr);
    }
    return *this;
  }
  ~RegKey() { Reset(); }

  HKEY Get() const noexcept { return key_; }
  explicit operator bool() const noexcept { return key_ != nullptr; }
  HKEY* Put() noexcept {
    Reset();
    return &key_;
  }
  void Reset() noexcept {
    if (key_ != nullptr) RegCloseKey(std::exchange(key_, nullptr));
  }

 private:
  HKEY key_ = nullptr;
};

}  // namespace korvane::platform
