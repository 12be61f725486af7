/*
 * Holds two implementations of the same functions, of which the preprocessor picks one. The
 * Windows half converts between the system's wide text and the tool's UTF-8 and has no changes to
 * hold or save; the other half passes bytes through and leaves the machine to MachineSetup. There
 * PrepareMachine has to install a machine before a ChangesSavedOnce is made, because holding and
 * saving both act on the installed one.
 */
#include "Platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include "Errors.h"
#include "Text.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>
#else
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include "MachineSetup.h"

extern char** environ;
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

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  // The C run time's argv holds ANSI text, in which a device id or a file
  // name may not be expressible; the wide command line holds it all.
  struct Release {
    // CommandLineToArgvW returns the pointers and their strings as one block, so a single
    // LocalFree releases it all.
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
  // True only when there is a console, it had another code page and the switch worked; otherwise
  // the destructor leaves the console alone.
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

std::optional<int> RunProgram(const std::vector<std::string>& argv, std::string& problem) {
  std::vector<std::wstring> wide;
  for (const std::string& argument : argv) {
    // The C run time joins the arguments into one command line: each is
    // quoted, with the quotes and backslashes before them escaped.
    std::wstring quoted = L"\"";
    // Backslashes are held back until the next character shows what they mean. Before a quote they
    // are doubled and one more escapes the quote, so \" becomes \\\"; before another character
    // they stay as they are.
    std::size_t backslashes = 0;
    for (const wchar_t c : Widen(argument)) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
      backslashes = 0;
      quoted.push_back(c);
    }
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    wide.push_back(std::move(quoted));
  }
  // The pointers are taken once `wide` is complete, since a growing vector may move its strings
  // and leave earlier pointers dangling.
  std::vector<const wchar_t*> pointers;
  for (const std::wstring& argument : wide) pointers.push_back(argument.c_str());
  pointers.push_back(nullptr);
  const std::wstring program = Widen(argv.front());
  const intptr_t status = _wspawnvp(_P_WAIT, program.c_str(), pointers.data());
  if (status == -1) {
    problem = errno == ENOENT ? "not found on PATH" : std::strerror(errno);
    return std::nullopt;
  }
  return static_cast<int>(status);
}

void PrepareMachine(const std::optional<std::string>& machineFile, bool, std::ostream&) {
  if (machineFile) {
    throw UsageError(
        "--machine names a simulated machine, which only the Linux build of korvanectl runs on; on Windows "
        "it works on this machine's own audio endpoints (leave --machine out)");
  }
}

ChangesSavedOnce::ChangesSavedOnce() = default;
ChangesSavedOnce::~ChangesSavedOnce() = default;
std::string ChangesSavedOnce::Save() { return ""; }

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

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) != 0; }

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

Utf8Console::Utf8Console() = default;
Utf8Console::~Utf8Console() = default;

std::optional<int> RunProgram(const std::vector<std::string>& argv, std::string& problem) {
  std::vector<char*> pointers;
  // The spawn call wants pointers to non-const text, so they point into this copy, which has to
  // live until the call returns.
  std::vector<std::string> arguments = argv;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, pointers[0], nullptr, nullptr, pointers.data(), environ);
  if (spawned != 0) {
    // posix_spawnp returns the error number itself, so errno is not consulted here.
    problem = spawned == ENOENT ? "not found on PATH" : std::strerror(spawned);
    return std::nullopt;
  }
  int status = 0;
  // A signal handled during the wait ends waitpid with EINTR while the child still runs, so the
  // wait starts again; another error gives up.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      problem = std::strerror(errno);
      return std::nullopt;
    }
  }
  // Only a program that ended normally has an exit status; one killed by signal 9 gives nothing
  // and "ended by signal 9".
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  problem = "ended by signal " + std::to_string(WTERMSIG(status));
  return std::nullopt;
}

void PrepareMachine(const std::optional<std::string>& machineFile, bool changes, std::ostream& notes) {
  InstallMachine(machineFile, changes, notes);
}

ChangesSavedOnce::ChangesSavedOnce() { HoldChanges(); }

ChangesSavedOnce::~ChangesSavedOnce() {
  // Reached without Save when the run was cut short; the text saying why a save failed is dropped,
  // as a destructor cannot return it.
  if (!saved_) SaveHeldChanges();
}

std::string ChangesSavedOnce::Save() {
  // Set before saving, so that the destructor does not try a failed save a second time.
  saved_ = true;
  return SaveHeldChanges();
}

#endif

}  // namespace korvanectl
