// korvanectl serve: the workbench, a local page in the browser that lists
// the modules, switches them, reads and writes their blocks, draws the
// machine and takes and restores snapshots, through the tool's own commands.
#pragma once

#include <optional>
#include <string>

#include "Command.h"

namespace korvanectl::serve {

struct Options {
  std::string address = "127.0.0.1";  // loopback only
  int port = 0;                       // 0: a free port the system picks
  bool open = false;                  // open the page in the browser
  std::optional<std::string> layouts;  // a folder of layout files
};

// Serves until Ctrl-C or SIGTERM; returns the exit status. Throws UsageError
// for an address that is not loopback, a port that cannot be had or a
// layouts folder that cannot be read.
int Serve(const Invocation& call, const Options& options);

}  // namespace korvanectl::serve
