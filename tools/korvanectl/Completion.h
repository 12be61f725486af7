// Shell completion for korvanectl, written from the command line it parses,
// so that the completion knows exactly the commands and options the tool has.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace korvanectl {

// A bash completion script for `app`: commands, options, file names where an
// option takes a FILE, command names for help, and for a module path the rows
// (@N) and paths that the command `listing` lists on the machine the line names.
std::string BashCompletion(const CLI::App& app, const std::string& listing);

}  // namespace korvanectl
