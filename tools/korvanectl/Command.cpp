#include "Command.h"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "Platform.h"
#include "Text.h"

namespace korvanectl {

namespace {

// The long options `command` takes (with the global ones), for the hint to a
// mistyped one.
std::vector<std::string> OptionWords(const CLI::App& app, const CLI::App* command) {
  std::vector<std::string> words;
  for (const CLI::App* owner : {&app, command}) {
    if (owner == nullptr) continue;
    for (const CLI::Option* option : owner->get_options()) {
      for (const std::string& name : option->get_lnames()) {
        if (std::find(words.begin(), words.end(), "--" + name) == words.end()) words.push_back("--" + name);
      }
    }
  }
  return words;
}

}  // namespace

std::string Invocation::CommandName() const { return command ? command->name : ""; }

// A batch has made the machine ready for all its lines.
void Invocation::PrepareMachine() const {
  if (!shared) korvanectl::PrepareMachine(machine, !command->readsOnly, err);
}

void Invocation::PrepareMachineToRead() const {
  if (!shared) korvanectl::PrepareMachine(machine, false, err);
}

std::vector<std::string> CommandNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (!command->get_name().empty()) names.push_back(command->get_name());  // not an option group
  }
  return names;
}

std::optional<std::string> MistypedOption(const std::vector<std::string>& arguments, const CLI::App& app,
                                          const CLI::App* command) {
  const std::vector<std::string> known = OptionWords(app, command);
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word == "--") break;
    // Long options only: every letter is near every other one-letter option.
    if (word.size() < 4 || word.compare(0, 2, "--") != 0) continue;
    const std::string name = word.substr(0, word.find('='));
    if (std::find(known.begin(), known.end(), name) != known.end()) continue;
    const std::string near = DidYouMean(name, known);
    if (!near.empty()) return "unknown option '" + name + "'" + near;
  }
  return std::nullopt;
}

}  // namespace korvanectl
