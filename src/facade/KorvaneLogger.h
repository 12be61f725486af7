// The adapter every part of the library logs through: it forwards to the
// host's logger when one is set and drops the message otherwise.
#pragma once

#include <atomic>
#include <string>

#include "addressing/Messages.h"
#include "korvane/Korvane.h"

class KorvaneLogger final : public ILogger {
 public:
  // Set by the call that holds the object, or at once by one that cannot
  // wait for it: the running call then logs to the new logger next.
  void SetInner(ILogger* logger) noexcept { inner.store(logger, std::memory_order_release); }
  void Log(unsigned char level, const std::wstring& message) override {
    if (ILogger* const host = Inner()) host->Log(level, message);
  }
  // Whether a host listens: a part of a message that is costly to form is
  // formed only then.
  bool Enabled() const noexcept { return Inner() != nullptr; }

  // The control path logs on every call, so a message nobody listens to is
  // never built: a literal becomes text, and parts are composed, only when a
  // host logger is set. What the host receives is the same either way.
  void Log(unsigned char level, const wchar_t* message) {
    if (ILogger* const host = Inner()) host->Log(level, std::wstring(message));
  }
  template <class... Parts>
  void LogParts(unsigned char level, const Parts&... parts) {
    if (ILogger* const host = Inner()) host->Log(level, korvane::addressing::Compose(parts...));
  }

 private:
  ILogger* Inner() const noexcept { return inner.load(std::memory_order_acquire); }

  std::atomic<ILogger*> inner{nullptr};  // borrowed from the host
};
