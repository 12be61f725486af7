// korvanectl: drives the library from the command line, on the simulated
// demo machine.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "korvane/Korvane.h"
#if !defined(_WIN32)
#include "winsim/Machine.h"
#endif

namespace {

constexpr const char* kUsage =
    "usage: korvanectl <command>\n"
    "\n"
    "commands:\n"
    "  log        run Init and print the library's whole log\n"
    "\n"
    "options:\n"
    "  --help     show this text\n"
    "  --version  show the tool's version\n";

// Writes the library's messages as UTF-8 lines; errors are marked.
class PrintingLogger : public ILogger {
 public:
  void Log(unsigned char level, const std::wstring& message) override {
    std::cout << (level == 1 ? "error: " : "") << ToUtf8(message);
    if (message.empty() || message.back() != L'\n') std::cout << '\n';
  }

 private:
  static std::string ToUtf8(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
      const auto unit = static_cast<unsigned>(c) & 0xFFFF;
      if (unit < 0x80) {
        out.push_back(static_cast<char>(unit));
      } else if (unit < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (unit >> 6)));
        out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
      } else {
        out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
        out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
      }
    }
    return out;
  }
};

#if !defined(_WIN32)
// The built-in demo machine: a plain Windows 10 machine.
void InstallDemoMachine() { winsim::Install(std::make_shared<winsim::Machine>()); }
#endif

int RunLog() {
#if !defined(_WIN32)
  InstallDemoMachine();
#endif
  PrintingLogger logger;
  Korvane korvane;
  korvane.SetLogger(&logger);
  std::wstring error;
  if (korvane.Init(error) == 0) {
    std::cerr << "korvanectl: Init failed: " << std::string(error.begin(), error.end()) << '\n';
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "--help" || command == "-h") {
    std::cout << kUsage;
    return 0;
  }
  if (command == "--version") {
    std::cout << "korvanectl " << KORVANECTL_VERSION << '\n';
    return 0;
  }
  if (command == "log" && argc == 2) {
    try {
      return RunLog();
    } catch (const std::exception& e) {
      std::cerr << "korvanectl: " << e.what() << '\n';
      return 1;
    }
  }
  std::cerr << kUsage;
  return 2;
}
