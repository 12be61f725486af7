// A C++ host of the class, built with the library's own compiler: lists what
// Init logs, then reads one module's status.
#include <korvane/Korvane.h>

#include <exception>
#include <iostream>
#include <string>

class Errors : public ILogger {
 public:
  void Log(unsigned char level, const std::wstring& message) override {
    if (level == 1) std::wcerr << L"korvane: " << message << L"\n";
  }
};

int main() {
  Errors logger;  // outlives every call that may log
  Korvane korvane;
  korvane.SetLogger(&logger);
  std::wstring error;
  try {
    unsigned char on = 0;
    const std::wstring path = L"func_01&ven_abcd&dev_1234/espeakers/Modules/{c3b1f2e4-8a6d-4e0f-b5c7-29d84a1e6f02}/EFX";
    if (!korvane.Init(error) || !korvane.GetModuleStatus(path, on, error)) {
      std::wcerr << error << L"\n";
      return 1;
    }
    std::wcout << L"status: " << (on ? L"on" : L"off") << L"\n";
  } catch (const std::exception& failure) {
    std::cerr << failure.what() << "\n";
    return 1;
  }
  return 0;
}
