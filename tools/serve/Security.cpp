/*
 * Decides which address may be listened on, makes and compares a random token, and checks Host,
 * Origin and Cookie header texts. The functions share no state, and a refusal comes back as false,
 * an empty optional or an empty string. Only a failing random source throws.
 */
#include "Security.h"

#include <array>
#include <cerrno>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, whose types it uses.
#include <bcrypt.h>
#else
#include <sys/random.h>
#endif

namespace korvanectl::serve {

namespace {

// IPv6 stands in brackets here because a Host header writes it so, to keep its colons apart from
// the port's.
constexpr std::array<const char*, 3> kLoopbackNames = {"127.0.0.1", "localhost", "[::1]"};

// Bytes from the system's source of random numbers, made for keys.
std::array<unsigned char, 32> RandomBytes() {
  std::array<unsigned char, 32> bytes{};
#if defined(_WIN32)
  if (BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    throw std::runtime_error("korvanectl serve: the system gave no random bytes for the token");
  }
#else
  // getrandom may return fewer bytes than asked for or be interrupted by a signal, so the loop
  // goes on from what is already filled.
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw std::runtime_error("korvanectl serve: the system gave no random bytes for the token");
    filled += static_cast<std::size_t>(got);
  }
#endif
  return bytes;
}

}  // namespace

// Gives the bare address without brackets; why is written only on refusal.
std::optional<std::string> LoopbackAddress(const std::string& given, std::string& why) {
  if (given == "127.0.0.1" || given == "localhost") return std::string("127.0.0.1");
  if (given == "::1" || given == "[::1]") return std::string("::1");
  why = "the workbench listens on this machine's loopback address only (127.0.0.1 or ::1), not on '" + given +
        "': anyone who can reach another address could change the machine";
  return std::nullopt;
}

std::string NewToken() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char byte : RandomBytes()) {
    // High half first: byte 0x3f becomes "3f", so 32 bytes make 64 digits.
    token.push_back(kDigits[byte >> 4]);
    token.push_back(kDigits[byte & 0xF]);
  }
  return token;
}

// Differences are gathered over the full length instead of stopping at the first, so the time
// taken does not tell how many leading characters were right. An empty token matches nothing, not
// even an empty given.
bool TokenMatches(const std::string& given, const std::string& token) {
  if (given.size() != token.size() || token.empty()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    differ = static_cast<unsigned char>(differ | (given[i] ^ token[i]));
  }
  return differ == 0;
}

// The port is required and the match is exact: for port 8080, "localhost:8080" passes and
// "localhost" does not.
bool HostAllowed(const std::string& host, int port) {
  const std::string suffix = ":" + std::to_string(port);
  for (const char* name : kLoopbackNames) {
    if (host == name + suffix) return true;
  }
  return false;
}

bool SameOrigin(const std::string& origin, int port) {
  const std::string scheme = "http://";
  return origin.compare(0, scheme.size(), scheme) == 0 && HostAllowed(origin.substr(scheme.size()), port);
}

std::string CookieValue(const std::string& header, const std::string& name) {
  std::size_t start = 0;
  while (start < header.size()) {
    std::size_t end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    std::size_t first = start;
    while (first < end && header[first] == ' ') ++first;
    const std::string pair = header.substr(first, end - first);
    // The '=' right after the name keeps "b" from matching "bc=2". In "a=1; b=2" the second piece,
    // its space skipped, gives "2"; with duplicates the first wins.
    if (pair.size() > name.size() && pair.compare(0, name.size(), name) == 0 && pair[name.size()] == '=') {
      return pair.substr(name.size() + 1);
    }
    start = end + 1;
  }
  return "";
}

}  // namespace korvanectl::serve
