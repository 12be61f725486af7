#include "Progress.h"

#include <algorithm>
#include <utility>

#include "Platform.h"

namespace korvanectl {

namespace {

// Within one line of the narrowest usual terminal, so that no line wraps
// (a wrapped line would not be rewritten in place).
constexpr std::size_t kWidth = 79;
constexpr std::chrono::milliseconds kEvery{100};

// At most `width` bytes of UTF-8 text, cut before a character, not inside one.
std::string Cut(const std::string& text, std::size_t width) {
  if (text.size() <= width) return text;
  std::size_t end = width;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

Progress::Progress(const Invocation& call, std::string task) : task_(std::move(task)) {
  if (!call.json && !call.quiet && StandardErrorIsTerminal()) err_ = &call.err;
}

Progress::~Progress() {
  // Blanks over the line, not an escape sequence: every console reads them.
  if (err_ != nullptr && shown_ > 0) *err_ << '\r' << std::string(shown_, ' ') << '\r' << std::flush;
}

void Progress::Show(std::size_t done, std::size_t total, const std::string& doing) {
  if (err_ == nullptr) return;
  Write(std::to_string(done + 1) + " of " + std::to_string(total) + ": " + doing);
}

void Progress::Show(const std::string& doing) {
  if (err_ == nullptr) return;
  Write(doing);
}

void Progress::Write(const std::string& text) {
  const auto now = std::chrono::steady_clock::now();
  if (shown_ > 0 && now - last_ < kEvery) return;
  last_ = now;
  const std::string line = Cut(task_ + ": " + text, kWidth);
  *err_ << '\r' << line;
  if (line.size() < shown_) *err_ << std::string(shown_ - line.size(), ' ');
  *err_ << std::flush;
  shown_ = std::max(shown_, line.size());
}

}  // namespace korvanectl
