// The smallest useful host: prints the library's log of Init and whether
// Init succeeded, then that of one module path looked up (which tells how
// Windows answered the library's version test). Exit status 0 when Init
// succeeded.
#include <korvane/Korvane.h>

#include <exception>
#include <iostream>
#include <string>

namespace {

// The library's texts are ASCII; anything else prints as '?'.
std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (wchar_t c : text) narrow.push_back(static_cast<unsigned long>(c) < 0x80 ? static_cast<char>(c) : '?');
  return narrow;
}

class PrintingLogger : public ILogger {
 public:
  void Log(unsigned char level, const std::wstring& message) override {
    std::cout << (level == 1 ? "error: " : "") << Narrow(message) << '\n';
  }
};

}  // namespace

int main() {
  PrintingLogger logger;
  Korvane korvane;
  korvane.SetLogger(&logger);
  std::wstring error;
  try {
    if (korvane.Init(error) == 0) {
      std::cout << "Init failed: " << Narrow(error) << '\n';
      return 1;
    }
  } catch (const std::exception& failure) {
    std::cout << "Init failed: " << failure.what() << '\n';
    return 1;
  }
  std::cout << "Init succeeded\n";
  unsigned char status = 0;
  try {
    if (korvane.GetModuleStatus(L"device/endpoint/Modules/{00000000-0000-0000-0000-000000000000}/EFX", status,
                                error) == 0) {
      std::cout << "Module status: " << Narrow(error) << '\n';
    }
  } catch (const std::exception& failure) {
    std::cout << "Module status: " << failure.what() << '\n';
  }
  return 0;
}
