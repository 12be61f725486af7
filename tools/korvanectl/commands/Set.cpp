// korvanectl set PATH PARAM (--hex HEX | --in FILE) [--allow-empty]: writes a
// parameter block.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <iostream>
#include <memory>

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
  std::optional<std::string> hex;
  std::optional<std::string> in;
  bool allowEmpty = false;  // an empty block is meant
};

// The raw bytes of a block from a file, or from standard input for "-".
std::vector<std::uint8_t> ReadBlock(const std::string& name) {
  if (name == "-") BinaryMode(stdin);
  const std::string text = ReadInput(name, name == "-" ? "the block from standard input" : "--in file '" + name + "'",
                                     InputKind::kAny, std::cin);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The block, checked before the machine is touched, so that a typing error
// costs no discovery and changes nothing.
std::vector<std::uint8_t> CheckedBlock(const Options& options) {
  if (options.hex.has_value() == options.in.has_value()) {
    throw UsageError("set takes the new block either as --hex HEX or from --in FILE");
  }
  std::vector<std::uint8_t> block;
  if (options.hex) {
    std::string problem;
    const auto bytes = ParseHex(*options.hex, problem);
    if (!bytes) throw UsageError("--hex '" + *options.hex + "' is not a block of bytes: " + problem);
    block = *bytes;
  } else {
    block = ReadBlock(*options.in);
  }
  // An empty block is most often a slip (an empty variable, the wrong file);
  // writing one must be asked for.
  if (block.empty() && !options.allowEmpty) {
    const std::string source = options.hex ? "--hex '" + *options.hex + "' holds no bytes"
                               : IsStandardStream(options.in) ? "standard input held no bytes"
                                                              : "--in file '" + *options.in + "' is empty";
    throw UsageError(source + "; give --allow-empty to write an empty block");
  }
  return block;
}

int Run(const Invocation& call, const Options& options) {
  const std::vector<std::uint8_t> block = CheckedBlock(options);
  call.PrepareMachine();
  Session session(call);
  return session.Run([&](Json& result) {
    const std::string path = session.ResolvePath(options.path, result);
    session.Check(session.library().SetParameters(path, options.parameter, block));
    result["path"] = path;
    result["parameterId"] = options.parameter;
    result["size"] = block.size();
    if (!call.json) call.out << "wrote " << block.size() << " byte(s) to parameter " << options.parameter << "\n";
  });
}

}  // namespace

Command Set() {
  return {"set", "Write a parameter block", false, [](CLI::App& command) {
            auto options = std::make_shared<Options>();
            AddPathArgument(command, options->path);
            AddParameterArgument(command, options->parameter);
            CLI::Option* hex =
                command.add_option("--hex", options->hex, "The block as hex digits, e.g. 00ff10")->type_name("HEX");
            CLI::Option* in =
                command
                    .add_option("--in", options->in, "Read the block's raw bytes from this file (- for standard input)")
                    ->type_name("FILE");
            hex->excludes(in);
            command.add_flag("--allow-empty", options->allowEmpty, "Write the block even when it is empty");
            return RunFunction([options](const Invocation& call) { return Run(call, *options); });
          },
          true};
}

}  // namespace korvanectl::commands
