// korvanectl get PATH PARAM --size N [--out FILE]: reads a parameter block, as
// a hex dump or as raw bytes into a file or onto standard output.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>

#include "ApoDiagnosis.h"
#include "Errors.h"
#include "Files.h"
#include "Platform.h"
#include "Session.h"
#include "Text.h"
#include "commands/Table.h"

namespace korvanectl::commands {

namespace {

struct Options {
  std::string path;
  std::string parameter;
  std::string size;  // as typed
  std::optional<std::string> out;
};

// The size, checked before the machine is touched, so that a typing error
// costs no discovery.
std::uint64_t CheckedSize(const Invocation& call, const Options& options) {
  const std::optional<std::uint64_t> size = ParseCount(options.size);
  if (!size) throw UsageError("--size must be a whole number of bytes, not '" + options.size + "'");
  if (*size > 0xFFFFFFFFull) {
    throw UsageError("--size " + options.size + " is larger than any parameter block (at most 4294967295 bytes)");
  }
  if (call.json && IsStandardStream(options.out)) {
    throw UsageError("--out - writes the block to standard output, where --json writes the result; give --out a "
                     "file, or leave out one of them");
  }
  return *size;
}

void Deliver(const Invocation& call, const Options& options, const std::vector<std::uint8_t>& data, Json& result) {
  if (IsStandardStream(options.out)) {
    // The data has standard output to itself; the status line goes to
    // standard error.
    BinaryMode(stdout);
    call.out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    call.out.flush();
    if (!call.out) throw std::runtime_error("korvanectl: cannot write the block to standard output");
    call.err << "wrote " << data.size() << " byte(s) to standard output\n";
    return;
  }
  if (options.out) {
    WriteWhole(*options.out, std::string(data.begin(), data.end()), "--out");
    result["out"] = *options.out;
    if (!call.json) call.out << "wrote " << data.size() << " byte(s) to " << *options.out << "\n";
    return;
  }
  if (!call.json) call.out << (data.empty() ? std::string("(0 bytes)\n") : HexDump(data));
}

int Run(const Invocation& call, const Options& options) {
  const std::uint64_t size = CheckedSize(call, options);
  call.PrepareMachine();
  Session session(call);
  return session.Run([&](Json& result) {
    const std::string path = session.ResolvePath(options.path, result);
    // One byte more than asked, so that the buffer exists even for size 0.
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size) + 1);
    session.Check(session.library().GetParameters(path, options.parameter, data.data(), size), [&] {
      const CatalogueEntry* apo = session.ApoModuleAt(path);
      return apo ? WhyApoValueUnread(*apo, options.parameter, ApoValueKind::kBlock) : std::string();
    });
    data.pop_back();
    result["path"] = path;
    result["parameterId"] = options.parameter;
    result["size"] = size;
    result["hex"] = HexString(data);
    Deliver(call, options, data, result);
  });
}

}  // namespace

Command Get() {
  return {"get", "Read a parameter block (hex dump, or raw bytes with --out)", true, [](CLI::App& command) {
            auto options = std::make_shared<Options>();
            AddPathArgument(command, options->path);
            AddParameterArgument(command, options->parameter);
            command.add_option("--size", options->size, "Size of the block in bytes (the library checks it)")
                ->type_name("N")
                ->required();
            command
                .add_option("--out", options->out, "Write the block's raw bytes to this file (- for standard output)")
                ->type_name("FILE");
            return RunFunction([options](const Invocation& call) { return Run(call, *options); });
          },
          true};
}

}  // namespace korvanectl::commands
