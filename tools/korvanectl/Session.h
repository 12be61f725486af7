// What the commands that address modules share: the library object with its
// log recorded, Init, the catalogue as rows of the listing, paths given as
// @N, and failures reported with what the library logged.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Command.h"
#include "Library.h"
#include "Output.h"

namespace CLI {
class App;
}

namespace korvanectl {

// Keeps what the tool may show of the library's log: its errors, which a
// failure lists as details, or the whole log for a command that prints it;
// with --verbose it shows every line as it comes.
class Recorder {
 public:
  Recorder(bool echo, bool keepAll, std::ostream& err) : echo_(echo), keepAll_(keepAll), err_(err) {}

  void Log(unsigned char level, const std::string& message);
  const std::vector<std::pair<unsigned char, std::string>>& entries() const { return entries_; }

 private:
  bool echo_;
  bool keepAll_;
  std::ostream& err_;
  std::vector<std::pair<unsigned char, std::string>> entries_;
};

// The logger of a library object whose log the tool shows only with
// --verbose: nothing (so the library composes no log) without it.
Library::Logger VerboseLogger(const Invocation& call);

// A module as the listing shows it: its record, with its path (or why none
// names it), and a note when its endpoint shows another endpoint's pin.
struct Row {
  CatalogueEntry entry;
  std::string note;
};

// The positionals that name what a command acts on: a module path (or @N),
// and a parameter id.
void AddPathArgument(CLI::App& command, std::string& path);
void AddParameterArgument(CLI::App& command, std::string& parameter);

// What the commands of one run share: the library object, its log, its Init
// and the catalogue it handed out. A command run alone has its own; the lines
// of a batch share one (Invocation::shared), so one Init serves them all.
struct SharedSession {
  // Makes the library object; the machine must be ready. The log is kept
  // whole only for a command that prints it.
  enum class Log { ErrorsOnly, Whole };
  SharedSession(const Invocation& call, Log kept);
  SharedSession(const SharedSession&) = delete;
  SharedSession& operator=(const SharedSession&) = delete;

  Recorder recorder;
  Library library;  // after the recorder, which its logger writes to
  bool initialized = false;
  bool windows81OrLater = false;  // as the catalogue says
  // The catalogue as rows of the listing, once read. A path that matches no
  // record makes the library discover again, so a batch forgets the rows
  // after a line that failed.
  std::optional<std::vector<Row>> rows;
};

class Session {
 public:
  using Log = SharedSession::Log;
  // Uses the call's shared session, or makes its own; the machine must be
  // ready.
  explicit Session(const Invocation& call, Log kept = Log::ErrorsOnly);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs Init unless it has run. Throws LibraryFailure when it fails.
  void Start();

  // Starts, then runs `body` with the result object, which goes to standard
  // output with --json. An exception that passed through the library fails
  // the run with what the library logged. Returns the exit status.
  int Run(const std::function<void(Json& result)>& body);

  // A path as given, or the path of row N for "@N" (then noted in `result`).
  // The path is the one a failure's letter-case hint compares.
  std::string ResolvePath(const std::string& given, Json& result);

  // Throws the library's failure unless `outcome` is a success; `why`, when
  // given, adds the tool's own finding to its details.
  void Check(const Outcome& outcome, const std::function<std::string()>& why = nullptr);

  // A failure of the library: its text, unchanged, with the errors it logged
  // during the failed call (Init's, or the operation's) and `more` as details.
  [[noreturn]] void Failed(const std::string& text, const std::string& more = "");

  // The APO module of the catalogue that `path` names, or null.
  const CatalogueEntry* ApoModuleAt(const std::string& path);

  // The catalogue of this Init, as the library hands it out.
  const std::vector<Row>& Rows();
  // Whether the library found Windows 8.1 or later (after Rows).
  bool Windows81OrLater() const { return shared_.windows81OrLater; }
  // The on/off state of a listed module, as `status` reads it.
  std::optional<unsigned char> ModuleStatus(const Row& row);

  // While it lives, the library logs nothing unless --verbose shows it: for
  // reads of every row, each of whose path resolutions logs a line for every
  // record before its match, and whose failures the tool does not report.
  class UnloggedReads {
   public:
    explicit UnloggedReads(Session& session);
    ~UnloggedReads();
    UnloggedReads(const UnloggedReads&) = delete;
    UnloggedReads& operator=(const UnloggedReads&) = delete;

   private:
    Session& session_;
  };

  Library& library() { return shared_.library; }
  const Recorder& recorder() const { return shared_.recorder; }
  const Invocation& call() const { return call_; }

 private:
  std::string LetterCaseHint();

  const Invocation& call_;
  std::unique_ptr<SharedSession> own_;  // when the call shares none
  SharedSession& shared_;
  std::size_t from_ = 0;  // the log entries of this command's calls start here
  std::string path_;      // the module path of the operation
};

}  // namespace korvanectl
