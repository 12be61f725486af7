// korvanectl serve [--port N] [--open] [--layouts DIR]: the workbench, a page
// in the browser on this machine only.
#include <CLI/CLI.hpp>
#include <memory>

#include "Errors.h"
#include "commands/Table.h"

#if defined(KORVANECTL_SERVE)
#include "Serve.h"
#endif

namespace korvanectl::commands {

namespace {

struct Options {
  std::string address = "127.0.0.1";
  int port = 0;
  bool open = false;
  std::optional<std::string> layouts;
};

int Run(const Invocation& call, const Options& options) {
#if defined(KORVANECTL_SERVE)
  return serve::Serve(call, serve::Options{options.address, options.port, options.open, options.layouts});
#else
  (void)call;
  (void)options;
  throw UsageError("this korvanectl was built without serve: its build had no cpp-httplib header "
                   "(tools/bootstrap ci fetches it into build/cache)");
#endif
}

}  // namespace

Command Serve() {
  return {"serve", "Serve the workbench: a page on this machine that lists, switches, reads and writes modules", true,
          [](CLI::App& command) {
            auto options = std::make_shared<Options>();
            command.add_option("--port", options->port, "The port to listen on (default 0: any free port)")
                ->type_name("N");
            command.add_option("--address", options->address, "127.0.0.1 (the default) or ::1; no other address")
                ->type_name("ADDRESS");
            command.add_flag("--open", options->open, "Open the page in the browser");
            command.add_option("--layouts", options->layouts, "A folder of layout files for the blocks' fields")
                ->type_name("DIR");
            return RunFunction([options](const Invocation& call) { return Run(call, *options); });
          }};
}

}  // namespace korvanectl::commands
