// korvanectl set PATH PARAM (--hex HEX | --in FILE) [--allow-empty]: writes a
// parameter block; set PATH PARAM --layout FILE name=value...: changes named
// fields of the block the module holds and writes the whole block once.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>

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
  std::optional<std::string> hex;
  std::optional<std::string> in;
  bool allowEmpty = false;  // an empty block is meant
  std::optional<std::string> layout;
  std::vector<std::string> assignments;  // name=value, with --layout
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
  if (!options.assignments.empty()) {
    throw UsageError("'" + options.assignments.front() + "': name=value sets a field of a layout; give --layout FILE");
  }
  if (options.hex.has_value() == options.in.has_value()) {
    throw UsageError("set takes the new block either as --hex HEX or from --in FILE, or named fields as --layout "
                     "FILE name=value...");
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

// The layout and its assignments, checked against a block of the layout's
// size before the machine is touched, so that a mistyped name or value
// costs no discovery.
layout::Layout CheckedFields(const Options& options) {
  if (options.hex || options.in) throw UsageError("--layout sets named fields; it takes no --hex or --in");
  if (options.assignments.empty()) {
    throw UsageError("--layout takes the fields to change as name=value ...");
  }
  layout::Layout layout = ReadLayoutOption(*options.layout);
  std::size_t size = layout.size.value_or(0);
  for (const layout::Field& field : layout.fields) size = std::max(size, field.End());
  WithLayout(*options.layout, [&] { layout::Assign(layout, std::vector<std::uint8_t>(size), options.assignments); });
  return layout;
}

int RunFields(const Invocation& call, const Options& options) {
  const layout::Layout layout = CheckedFields(options);
  const std::string& file = *options.layout;
  call.PrepareMachine();
  Session session(call);
  return session.Run([&](Json& result) {
    const std::string path = session.ResolvePath(options.path, result);
    CheckLayoutFor(layout, file, path, options.parameter);
    std::vector<std::uint8_t> block;
    session.Check(session.library().ReadParameters(path, options.parameter, block));
    // Every refusal comes before the one write.
    const std::vector<std::uint8_t> changed =
        WithLayout(file, [&] { return layout::Assign(layout, block, options.assignments); });
    const auto values = WithLayout(file, [&] { return layout::ReadBlock(layout, changed); });
    session.Check(session.library().SetParameters(path, options.parameter, changed));
    result["path"] = path;
    result["parameterId"] = options.parameter;
    result["size"] = changed.size();
    result["hex"] = HexString(changed);
    result["layout"] = file;
    result["fields"] = FieldsJson(values);
    if (call.json) return;
    call.out << "wrote " << changed.size() << " byte(s) to parameter " << options.parameter << "\n";
    // The fields named, as stored after rounding.
    for (const layout::FieldValues& field : values) {
      for (const std::string& assignment : options.assignments) {
        if (assignment.substr(0, assignment.find('=')) == field.field->name) {
          call.out << layout::FieldLine(field) << "\n";
        }
      }
    }
  });
}

int Run(const Invocation& call, const Options& options) {
  if (options.layout) return RunFields(call, options);
  const std::vector<std::uint8_t> block = CheckedBlock(options);
  call.PrepareMachine();
  Session session(call);
  return session.Run([&](Json& result) {
    const std::string path = session.ResolvePath(options.path, result);
    session.Check(session.library().SetParameters(path, options.parameter, block));
    result["path"] = path;
    result["parameterId"] = options.parameter;
    result["size"] = block.size();
    result["hex"] = HexString(block);
    if (!call.json) call.out << "wrote " << block.size() << " byte(s) to parameter " << options.parameter << "\n";
  });
}

}  // namespace

Command Set() {
  return {"set", "Write a parameter block, or named fields of it with --layout", false, [](CLI::App& command) {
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
            command
                .add_option("--layout", options->layout,
                            "Change the named fields this layout file describes (docs/layouts.md)")
                ->type_name("FILE");
            command.add_option("fields", options->assignments, "With --layout: the fields to change, as name=value")
                ->type_name("NAME=VALUE");
            return RunFunction([options](const Invocation& call) { return Run(call, *options); });
          },
          true};
}

}  // namespace korvanectl::commands
