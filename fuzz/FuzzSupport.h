// What every fuzz target shares: turning fuzzed bytes into the library's text,
// a host logger that listens (so every message is composed) without keeping
// anything, and the checks that end a run as a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "korvane/Korvane.h"
#include "winsim/Machine.h"

namespace fuzz {

// A broken promise of the library: libFuzzer keeps the input that led here.
[[noreturn]] inline void Finding(const char* what) {
  std::fprintf(stderr, "FINDING: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

inline void Require(bool condition, const char* what) {
  if (!condition) Finding(what);
}

// UTF-8 where the bytes form it (readable seeds), any other byte as the code
// unit of its value; code points beyond 16 bits become surrogate pairs, since
// the library's text holds UTF-16 code units.
inline std::wstring Text(const std::uint8_t* data, std::size_t size) {
  std::wstring text;
  text.reserve(size);
  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t lead = data[i];
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    std::uint32_t point = length == 1 ? lead : length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
    bool valid = length != 0 && i + length <= size;
    for (std::size_t k = 1; valid && k < length; ++k) {
      valid = (data[i + k] & 0xC0) == 0x80;
      point = (point << 6) | (data[i + k] & 0x3Fu);
    }
    if (!valid) {
      text.push_back(static_cast<wchar_t>(lead));
      ++i;
      continue;
    }
    if (point > 0xFFFF) {
      point -= 0x10000;
      text.push_back(static_cast<wchar_t>(0xD800 + (point >> 10)));
      text.push_back(static_cast<wchar_t>(0xDC00 + (point & 0x3FF)));
    } else {
      text.push_back(static_cast<wchar_t>(point));
    }
    i += length;
  }
  return text;
}

inline std::wstring Text(const std::string& bytes) {
  return Text(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Counts what it hears; the library composes a message only for a listener.
class CountingLogger : public ILogger {
 public:
  void Log(unsigned char level, const std::wstring& message) override {
    Require(level <= 1, "log level other than 0 or 1");
    ++messages;
    characters += message.size();
  }
  std::size_t messages = 0;
  std::size_t characters = 0;
};

// No COM object, CoTaskMem block or registry key outlives a run, and no
// interface is called outside COM.
inline void RequireCleanLedger() {
  const winsim::LedgerCounts ledger = winsim::Ledger();
  Require(ledger.comObjects == 0, "COM object left alive");
  Require(ledger.coTaskMemBlocks == 0, "CoTaskMem block left allocated");
  Require(ledger.openRegistryKeys == 0, "registry key left open");
  Require(ledger.callsOutsideCom == 0, "interface called outside COM");
  Require(winsim::ThreadComInitCount() == 0, "COM entered and not left");
}

}  // namespace fuzz
