// The workbench's JSON API under /api/, which its page uses and scripts may
// too (docs/serve.md): each request runs the tool's command for it, and the
// answer carries that command's --json result and the library's log.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "Runner.h"

namespace httplib {
class Server;
}

namespace korvanectl::serve {

// The largest body a request may carry: far beyond any snapshot of a
// machine, small enough that nothing can fill the memory.
constexpr std::size_t kMaxBodyBytes = std::size_t{16} << 20;

// Adds the /api/ routes to `server`. `layouts`: the folder the layout files
// are taken from, if any.
void AddApiRoutes(httplib::Server& server, Runner& runner, const std::optional<std::string>& layouts);

}  // namespace korvanectl::serve
