#include "Platform.h"

#include <cstdio>
#include <iostream>
#include <memory>

#include "Errors.h"
#include "Text.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>
#else
#include "MachineSetup.h"
#endif

namespace korvanectl {

#if defined(_WIN32)

bool HasMachineFiles() { return false; }

const char* MachineNote() {
  return R"(
Machine: the tool works on the audio endpoints of the Windows machine it runs
on, through korvane_c.dll beside it.
)";
}

ShellQuoting Quoting() {
  return {'"',
          "put them in double quotes, which cmd.exe and PowerShell both read: & ends a\n"
          "command in cmd.exe, & and {} mean something to PowerShell"};
}

void BinaryMode(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  // The C run time's argv holds ANSI text, in which a device id or a file
  // name may not be expressible; the wide command line holds it all.
  struct Release {
    void operator()(wchar_t** list) const { LocalFree(list); }
  };
  int count = 0;
  const std::unique_ptr<wchar_t*, Release> wide(CommandLineToArgvW(GetCommandLineW(), &count));
  // Only when memory runs out; the ANSI text is still right for ASCII.
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) arguments.push_back(Narrow(wide.get()[i]));
  return arguments;
}

Utf8Console::Utf8Console() {
  // No console (output to a file or a pipe) answers 0: the bytes go there as
  // they are, which is UTF-8 already.
  previous_ = GetConsoleOutputCP();
  changed_ = previous_ != 0 && previous_ != CP_UTF8 && SetConsoleOutputCP(CP_UTF8) != FALSE;
}

Utf8Console::~Utf8Console() {
  if (!changed_) return;
  // What is still buffered must reach the console while it reads UTF-8.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  SetConsoleOutputCP(previous_);
}

void PrepareMachine(const std::optional<std::string>& machineFile, bool, std::ostream&) {
  if (machineFile) {
    throw UsageError(
        "--machine names a simulated machine, which only the Linux build of korvanectl runs on; on Windows "
        "it works on this machine's own audio endpoints (leave --machine out)");
  }
}

#else

bool HasMachineFiles() { return true; }

const char* MachineNote() {
  return R"(
Machine: without --machine the tool runs on the built-in demo laptop, copied
on first use to $XDG_STATE_HOME/korvanectl/demo-laptop.json (by default
~/.local/state/korvanectl/); what a command changes is kept there between
runs; delete the file to start over. WINSIM_MACHINE names a machine file as
--machine does; WINSIM_MACHINE_READONLY=1 leaves every machine file as it is.
)";
}

ShellQuoting Quoting() { return {'\'', "quote them: & and {} mean something to the shell"}; }

void BinaryMode(std::FILE*) {}

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

Utf8Console::Utf8Console() = default;
Utf8Console::~Utf8Console() = default;

void PrepareMachine(const std::optional<std::string>& machineFile, bool changes, std::ostream& notes) {
  InstallMachine(machineFile, changes, notes);
}

#endif

}  // namespace korvanectl
