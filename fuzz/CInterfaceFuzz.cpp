// Bytes as a host of the C interface may pass them: a module path and a
// parameter id of any bytes, an error buffer of any size, on the demo laptop.
// Input: byte 0 is the error buffer's size (0 to 255), byte 1 picks the call;
// the rest is split at its first zero into path and parameter id.
// Whatever the bytes, the result is one the header documents; the error text
// is terminated inside the buffer, whole characters of valid UTF-8, a prefix
// of the whole text whose size the call reports; text that is not UTF-8 is
// refused before the library is called.
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "korvane/korvane_c.h"
#include "unicode/Unicode.h"
#include "winsim/DemoMachines.h"

namespace {

korvane_handle* Handle() {
  static korvane_handle* const handle = [] {
    winsim::Install(winsim::BuildDemoLaptop());
    korvane_handle* created = korvane_create();
    fuzz::Require(created != nullptr, "korvane_create failed");
    fuzz::Require(korvane_init(created, nullptr, 0, nullptr) == KORVANE_OK, "init failed on the demo laptop");
    return created;
  }();
  return handle;
}

bool IsUtf8(const std::string& text) {
  std::wstring units;
  std::size_t badAt = 0;
  return unicode::FromUtf8(text, units, badAt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t errorSize = data[0];
  const std::uint8_t call = data[1] % 4;
  const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::size_t zero = rest.find('\0');
  const std::string path = rest.substr(0, zero);
  const std::string parameter = zero == std::string::npos ? std::string("12") : rest.substr(zero + 1);
  // A C string ends at its first zero.
  const std::string parameterText = parameter.substr(0, parameter.find('\0'));

  std::vector<char> error(errorSize + 1, '\x7f');  // one guard byte past the buffer
  std::size_t needed = 0;
  std::uint8_t block[16] = {};
  std::uint8_t status = 0;
  int32_t result = 0;
  switch (call) {
    case 0:
      result = korvane_get_module_status(Handle(), path.c_str(), &status, error.data(), errorSize, &needed);
      break;
    case 1:
      result = korvane_get_parameters(Handle(), path.c_str(), parameterText.c_str(), block, sizeof block,
                                      error.data(), errorSize, &needed);
      break;
    case 2:
      result = korvane_set_parameters(Handle(), path.c_str(), parameterText.c_str(), block, sizeof block,
                                      error.data(), errorSize, &needed);
      break;
    default:
      result = korvane_set_module_status(Handle(), path.c_str(), 1, error.data(), errorSize, &needed);
      break;
  }
  fuzz::Require(result == KORVANE_OK || result == KORVANE_FAILED || result == KORVANE_EXCEPTION ||
                    result == KORVANE_BAD_ARGUMENT,
                "a result the header does not name");
  fuzz::Require(error[errorSize] == '\x7f', "the error text ran past the buffer");
  const bool textIsUtf8 = IsUtf8(path) && (call == 0 || call == 3 || IsUtf8(parameterText));
  if (!textIsUtf8) fuzz::Require(result == KORVANE_BAD_ARGUMENT, "text that is not UTF-8 reached the library");
  if (result == KORVANE_OK || errorSize == 0) return 0;
  const std::size_t length = std::strlen(error.data());
  fuzz::Require(length < errorSize, "the error text is not terminated inside the buffer");
  fuzz::Require(needed >= length + 1, "the size needed is smaller than the text given");
  fuzz::Require(needed > 1, "a failure without a text");
  fuzz::Require(IsUtf8(std::string(error.data(), length)), "the error text is not whole UTF-8 characters");
  fuzz::Require(length + 1 == needed || length + 4 >= errorSize, "the text was cut before the buffer was full");
  return 0;
}
