// The adapter every part of the library logs through: it forwards to the
// host's logger when one is set and drops the message otherwise.
#pragma once

#include <string>

#include "korvane/Korvane.h"

class KorvaneLogger final : public ILogger {
 public:
  void SetInner(ILogger* logger) noexcept { inner = logger; }
  void Log(unsigned char level, const std::wstring& message) override;

 private:
  ILogger* inner = nullptr;  // borrowed from the host
};
