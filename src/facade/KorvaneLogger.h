// The adapter every part of the library logs through: it forwards to the
// host's logger when one is set and drops the message otherwise.
#pragma once

#include <string>

#include "addressing/Messages.h"
#include "korvane/Korvane.h"

class KorvaneLogger final : public ILogger {
 public:
  void SetInner(ILogger* logger) noexcept { inner = logger; }
  void Log(unsigned char level, const std::wstring& message) override {
    if (inner != nullptr) inner->Log(level, message);
  }
  // Whether a host listens: a part of a message that is costly to form is
  // formed only then.
  bool Enabled() const noexcept { return inner != nullptr; }

  // The control path logs on every call, so a message nobody listens to is
  // never built: a literal becomes text, and parts are composed, only when a
  // host logger is set. What the host receives is the same either way.
  void Log(unsigned char level, const wchar_t* message) {
    if (inner != nullptr) inner->Log(level, std::wstring(message));
  }
  template <class... Parts>
  void LogParts(unsigned char level, const Parts&... parts) {
    if (inner != nullptr) inner->Log(level, korvane::addressing::Compose(parts...));
  }

 private:
  ILogger* inner = nullptr;  // borrowed from the host
};
