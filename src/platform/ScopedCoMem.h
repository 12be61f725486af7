// Owners of the task memory the platform hands out (device ids and other
// texts): no library function frees it by hand.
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

}  // namespace korvane::platform
