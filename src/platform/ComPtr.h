// Counted references to COM interfaces. Every interface the library obtains
// lives in a ComPtr, so that releasing it on every path is automatic.
#pragma once

#include <utility>

#include "platform/WinApi.h"

namespace korvane::platform {

template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  // Takes a new reference on `ptr`.
  explicit ComPtr(T* ptr) noexcept : ptr_(ptr) { AddRefIfAny(); }
  ComPtr(const ComPtr& other) noexcept : ptr_(other.ptr_) { AddRefIfAny(); }
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ~ComPtr() { ReleaseIfAny(); }

  // Holding the same interface already leaves the count alone; otherwise the
  // incoming interface is referenced before the old one is released, so that
  // releasing the old one can never free the new one.
  ComPtr& operator=(const ComPtr& other) noexcept {
    if (ptr_ != other.ptr_) {
      T* old = ptr_;
      ptr_ = other.ptr_;
      AddRefIfAny();
      if (old != nullptr) old->Release();
    }
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      T* old = std::exchange(ptr_, std::exchange(other.ptr_, nullptr));
      if (old != nullptr) old->Release();
    }
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) noexcept {
    Reset();
    return *this;
  }

  T* Get() const noexcept { return ptr_; }
  T* operator->() const noexcept { return ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

  // Releases what is held and hands out the slot for a call that returns a
  // new reference through a T** argument.
  T** Put() noexcept {
    Reset();
    return &ptr_;
  }
  void** PutVoid() noexcept { return reinterpret_cast<void**>(Put()); }

  // Takes over a reference the caller already owns.
  void Attach(T* ptr) noexcept {
    ReleaseIfAny();
    ptr_ = ptr;
  }
  T* Detach() noexcept { return std::exchange(ptr_, nullptr); }
  void Reset() noexcept {
    T* old = std::exchange(ptr_, nullptr);
    if (old != nullptr) old->Release();
  }

  template <class Q>
  HRESULT As(ComPtr<Q>& out) const noexcept {
    if (ptr_ == nullptr) return E_POINTER;
    return ptr_->QueryInterface(IidOf<Q>(), out.PutVoid());
  }

  friend bool operator==(const ComPtr& a, const ComPtr& b) noexcept { return a.ptr_ == b.ptr_; }
  friend bool operator!=(const ComPtr& a, const ComPtr& b) noexcept { return a.ptr_ != b.ptr_; }

 private:
  void AddRefIfAny() noexcept {
    if (ptr_ != nullptr) ptr_->AddRef();
  }
  void ReleaseIfAny() noexcept {
    if (ptr_ != nullptr) ptr_->Release();
  }

  T* ptr_ = nullptr;
};

// A call that succeeded yet handed out nothing counts as failed: no caller
// may go on with a null interface.
template <class T>
HRESULT RequireResult(HRESULT hr, const ComPtr<T>& out) noexcept {
  return SUCCEEDED(hr) && !out ? E_POINTER : hr;
}

}  // namespace korvane::platform
