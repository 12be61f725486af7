// What differs between the tool's two builds, kept in this one place. On
// Linux the tool runs on a simulated machine that a machine file describes;
// on Windows it runs on the machine itself, reads the wide command line and
// speaks UTF-8 to the console.
#pragma once

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace korvanectl {

// Whether --machine names a simulated machine to run on (the Linux build).
bool HasMachineFiles();

// The paragraph of --help that says which machine the tool works on.
const char* MachineNote();

// How --help advises quoting a module path: single quotes in a POSIX shell;
// double quotes on Windows, the only quoting cmd.exe and PowerShell both read.
struct ShellQuoting {
  char mark;
  const char* why;
};
ShellQuoting Quoting();

// Makes a standard stream carry bytes unchanged, for a parameter block read
// from standard input or written to standard output (Windows would turn line
// feeds into carriage return and line feed; nothing to do on Linux).
void BinaryMode(std::FILE* stream);

// Whether standard error is a terminal (a console on Windows), where a
// person reads it.
bool StandardErrorIsTerminal();

// The command line as UTF-8 text, the program's name first. On Windows it is
// read from the wide command line, so that text outside the ANSI code page
// arrives whole.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// While it lives, the console shows the UTF-8 bytes the tool writes; the
// console's own setting comes back afterwards. Nothing to do on Linux.
class Utf8Console {
 public:
  Utf8Console();
  ~Utf8Console();
  Utf8Console(const Utf8Console&) = delete;
  Utf8Console& operator=(const Utf8Console&) = delete;

 private:
  // The console's own code page, and whether it was changed (Windows only).
  [[maybe_unused]] unsigned int previous_ = 0;
  [[maybe_unused]] bool changed_ = false;
};

// Runs a program found on PATH with these arguments (UTF-8; argv[0] is the
// program's name) and waits for it. Its standard error is the tool's.
// Nothing when it could not be started, with `problem` saying why; else its
// exit status.
std::optional<int> RunProgram(const std::vector<std::string>& argv, std::string& problem);

// Makes ready the machine the commands run on, writing any note for the user
// to `notes`. Linux: the file --machine or WINSIM_MACHINE names, or the
// built-in demo, held for writing only when the command `changes` the
// machine. Windows: the machine itself, so --machine is a usage error.
// Throws UsageError.
void PrepareMachine(const std::optional<std::string>& machineFile, bool changes, std::ostream& notes);

// While it lives, the changes a run makes are saved once, by Save, instead of
// one save each: a command of many writes costs one save, not one a write.
// Linux: the simulated machine keeps them in memory until then. Windows: the
// machine keeps each change itself, so there is nothing to hold. Made after
// PrepareMachine.
class ChangesSavedOnce {
 public:
  ChangesSavedOnce();
  // A run cut short by an exception still saves what it changed, as single
  // commands do.
  ~ChangesSavedOnce();
  ChangesSavedOnce(const ChangesSavedOnce&) = delete;
  ChangesSavedOnce& operator=(const ChangesSavedOnce&) = delete;

  // Saves what the run changed. Empty when the machine kept it all (or
  // nothing changed); otherwise why the machine kept none of it.
  std::string Save();

 private:
  bool saved_ = false;
};

}  // namespace korvanectl
