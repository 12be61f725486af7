// korvanectl get PATH PARAM [--size N] [--out FILE | --layout FILE]: reads a
// parameter block (at the size the module holds, unless --size says which
// size it must have), as a hex dump, as raw bytes into a file or onto
// standard output, or as the named fields of a layout.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>

#include "ApoDiagnosis.h"
#include "Errors.h"
#include "FieldsOption.h"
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
  std::optional<std::string> size;  // as typed
  std::optional<std::string> out;
  std::optional<std::string> layout;
};

// The size, checked before the machine is touched, so that a typing error
// costs no discovery; nothing without --size.
std::optional<std::uint64_t> CheckedSize(const Invocation& call, const Options& options) {
  if (call.json && IsStandardStream(options.out)) {
    throw UsageError("--out - writes the block to standard output, where --json writes the result; give --out a "
                     "file, or leave out one of them");
  }
  if (!options.size) return std::nullopt;
  const std::optional<std::uint64_t> size = ParseCount(*options.size);
  if (!size) throw UsageError("--size must be a whole number of bytes, not '" + *options.size + "'");
  if (*size > 0xFFFFFFFFull) {
    throw UsageError("--size " + *options.size + " is larger than any parameter block (at most 4294967295 bytes)");
  }
  return size;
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

// The block's named fields, as the layout reads them.
void ShowFields(const Invocation& call, const std::string& file, const layout::Layout& layout,
                const std::vector<std::uint8_t>& data, Json& result) {
  const auto values = WithLayout(file, [&] { return layout::ReadBlock(layout, data); });
  result["layout"] = file;
  result["fields"] = FieldsJson(values);
  if (!call.json) call.out << FieldsText(values);
}

int Run(const Invocation& call, const Options& options) {
  const std::optional<std::uint64_t> size = CheckedSize(call, options);
  const std::optional<layout::Layout> layout =
      options.layout ? std::optional<layout::Layout>(ReadLayoutOption(*options.layout)) : std::nullopt;
  call.PrepareMachine();
  Session session(call);
  return session.Run([&](Json& result) {
    const std::string path = session.ResolvePath(options.path, result);
    if (layout) CheckLayoutFor(*layout, *options.layout, path, options.parameter);
    // An APO block that cannot be read: why, as the machine shows it.
    const auto whyUnread = [&] {
      const CatalogueEntry* apo = session.ApoModuleAt(path);
      return apo ? WhyApoValueUnread(*apo, options.parameter, ApoValueKind::kBlock) : std::string();
    };
    std::vector<std::uint8_t> data;
    if (size) {
      // One byte more than asked, so that the buffer exists even for size 0.
      data.resize(static_cast<std::size_t>(*size) + 1);
      session.Check(session.library().GetParameters(path, options.parameter, data.data(), *size), whyUnread);
      data.pop_back();
    } else {
      session.Check(session.library().ReadParameters(path, options.parameter, data), whyUnread);
    }
    result["path"] = path;
    result["parameterId"] = options.parameter;
    result["size"] = data.size();
    result["hex"] = HexString(data);
    if (layout) {
      ShowFields(call, *options.layout, *layout, data, result);
    } else {
      Deliver(call, options, data, result);
    }
  });
}

}  // namespace

Command Get() {
  return {"get", "Read a parameter block (hex dump, raw bytes with --out, named fields with --layout)", true,
          [](CLI::App& command) {
            auto options = std::make_shared<Options>();
            AddPathArgument(command, options->path);
            AddParameterArgument(command, options->parameter);
            command
                .add_option("--size", options->size,
                            "The size the block must have, in bytes (default: the size the module holds)")
                ->type_name("N");
            CLI::Option* out =
                command
                    .add_option("--out", options->out, "Write the block's raw bytes to this file (- for standard output)")
                    ->type_name("FILE");
            command
                .add_option("--layout", options->layout,
                            "Show the block as the named fields this layout file describes (docs/layouts.md)")
                ->type_name("FILE")
                ->excludes(out);
            return RunFunction([options](const Invocation& call) { return Run(call, *options); });
          },
          true};
}

}  // namespace korvanectl::commands
