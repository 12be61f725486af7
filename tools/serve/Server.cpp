#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <csignal>
#include <iostream>
#include <thread>

#include "Api.h"
#include "Errors.h"
#include "Files.h"
#include "Page.h"
#include "Platform.h"
#include "Runner.h"
#include "Security.h"
#include "Serve.h"

#if defined(_WIN32)
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>
#else
#include <pthread.h>
#endif

namespace korvanectl::serve {

namespace {

// What every answer carries: nothing is kept by caches, shown in a frame of
// another page, taken for another type, or run that the page did not bring.
httplib::Headers SafetyHeaders() {
  return {{"Cache-Control", "no-store"},
          {"X-Content-Type-Options", "nosniff"},
          {"X-Frame-Options", "DENY"},
          {"Referrer-Policy", "no-referrer"},
          {"Content-Security-Policy",
           "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
           "form-action 'none'; frame-ancestors 'none'; base-uri 'none'"}};
}

void Refuse(httplib::Response& response, int status, const std::string& why) {
  response.status = status;
  response.set_content("korvanectl serve: refused: " + why + "\n", "text/plain; charset=utf-8");
}

// The token a request carries: in the query (the first visit), the cookie
// the first visit set, or the header scripts send.
struct GivenToken {
  std::string value;
  bool inHeader = false;
};

GivenToken TokenOf(const httplib::Request& request) {
  if (request.has_header(kTokenHeader)) return {request.get_header_value(kTokenHeader), true};
  const std::string cookie = CookieValue(request.get_header_value("Cookie"), kTokenCookie);
  if (!cookie.empty()) return {cookie, false};
  return {request.get_param_value("token"), false};
}

// The checks every request passes before any route sees it. Handled: the
// request was refused (or sent on) here.
httplib::Server::HandlerResponse Check(const httplib::Request& request, httplib::Response& response,
                                       const std::string& token, int port) {
  const auto refused = [&](int status, const std::string& why) {
    Refuse(response, status, why);
    return httplib::Server::HandlerResponse::Handled;
  };
  // A name that does not mean this machine is a page of another site whose
  // name was made to lead here.
  if (request.get_header_value_count("Host") != 1 || !HostAllowed(request.get_header_value("Host"), port)) {
    return refused(403, "the Host header is not this workbench's address (127.0.0.1, localhost or [::1], port " +
                            std::to_string(port) + ")");
  }
  if (request.method != "GET" && request.method != "HEAD" && request.method != "POST") {
    return refused(405, "only GET and POST are answered");
  }
  const GivenToken given = TokenOf(request);
  if (!TokenMatches(given.value, token)) {
    return refused(403, "no valid token: open the address korvanectl serve printed, with its token");
  }
  if (request.method == "POST") {
    // A change comes from the workbench's own page (its origin), or from a
    // script that sends the token in its header, which no page of another
    // site can make a browser do.
    const bool origin = request.has_header("Origin");
    if (origin ? !SameOrigin(request.get_header_value("Origin"), port) : !given.inHeader) {
      return refused(403, "a change must come from the workbench's own page");
    }
  }
  if (request.method == "GET" && request.path == "/" && request.has_param("token")) {
    // The first visit: the token goes into a cookie and out of the address.
    response.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
    response.set_redirect("/", 303);
    return httplib::Server::HandlerResponse::Handled;
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

void AddPageRoutes(httplib::Server& server) {
  for (const PageFile& file : PageFiles()) {
    server.Get(file.route, [file](const httplib::Request&, httplib::Response& response) {
      response.set_content(file.text, file.size, file.type);
    });
  }
}

std::string Url(const std::string& address, int port, const std::string& token) {
  const std::string host = address == "::1" ? "[::1]" : address;
  return "http://" + host + ":" + std::to_string(port) + "/?token=" + token;
}

// Opens the page in the user's browser; where that cannot be done, the user
// is told to open the address printed.
void OpenInBrowser(const std::string& url) {
#if defined(_WIN32)
  const std::wstring wide(url.begin(), url.end());  // the address is ASCII
  const auto opened = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr,
                                                              SW_SHOWNORMAL));
  if (opened <= 32) std::cerr << "korvanectl serve: cannot open the browser; open the address above\n";
#else
  // The browser may stay in the foreground of the program that opens it.
  std::thread([url] {
    std::string problem;
    const std::optional<int> status = RunProgram({"xdg-open", url}, problem);
    if (!status || *status != 0) {
      std::cerr << "korvanectl serve: cannot open the browser (xdg-open "
                << (status ? "ended with status " + std::to_string(*status) : problem)
                << "); open the address above\n";
    }
  }).detach();
#endif
}

// Stops the server on Ctrl-C or SIGTERM, from a thread of its own: a signal
// handler may not stop a server.
#if defined(_WIN32)
std::atomic<httplib::Server*> stoppable{nullptr};

BOOL WINAPI OnConsoleEvent(DWORD) {
  if (httplib::Server* server = stoppable.load(); server != nullptr) server->stop();
  return TRUE;
}

class StopOnSignal {
 public:
  explicit StopOnSignal(httplib::Server& server) {
    stoppable = &server;
    SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
  }
  ~StopOnSignal() {
    SetConsoleCtrlHandler(&OnConsoleEvent, FALSE);
    stoppable = nullptr;
  }
  StopOnSignal(const StopOnSignal&) = delete;
  StopOnSignal& operator=(const StopOnSignal&) = delete;
};
#else
class StopOnSignal {
 public:
  // Blocks the signals in this thread, and so in every thread it starts
  // later (the server's), and waits for them in one thread of its own.
  explicit StopOnSignal(httplib::Server& server) {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGUSR1);  // the end of the wait when the server ends otherwise
    pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
    waiter_ = std::thread([this, &server] {
      int received = 0;
      sigwait(&signals_, &received);
      if (received != SIGUSR1) server.stop();
    });
  }
  ~StopOnSignal() {
    pthread_kill(waiter_.native_handle(), SIGUSR1);
    waiter_.join();
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  StopOnSignal(const StopOnSignal&) = delete;
  StopOnSignal& operator=(const StopOnSignal&) = delete;

 private:
  sigset_t signals_;
  sigset_t previous_;
  std::thread waiter_;
};
#endif

}  // namespace

int Serve(const Invocation& call, const Options& options) {
  std::string why;
  const std::optional<std::string> address = LoopbackAddress(options.address, why);
  if (!address) throw UsageError(why);
  if (options.port < 0 || options.port > 65535) {
    throw UsageError("--port must be a port number from 0 (any free port) to 65535, not " +
                     std::to_string(options.port));
  }
  if (options.layouts) {
    std::error_code error;
    if (!std::filesystem::is_directory(FilePath(*options.layouts), error)) {
      throw UsageError("--layouts '" + *options.layouts + "' is not a folder");
    }
  }

  Runner runner(call.machine);
  httplib::Server server;
  const std::string token = NewToken();
  server.set_payload_max_length(kMaxBodyBytes);
  server.set_read_timeout(10, 0);
  server.set_write_timeout(10, 0);
  server.set_keep_alive_max_count(100);
  server.set_default_headers(SafetyHeaders());
  if (*address == "::1") server.set_address_family(AF_INET6);
  server.set_socket_options([](socket_t) {});  // no SO_REUSEADDR: a port in use is refused
  const int port = options.port == 0 ? server.bind_to_any_port(*address) : server.bind_to_port(*address, options.port)
                                                                              ? options.port
                                                                              : -1;
  if (port <= 0) {
    throw UsageError("cannot listen on " + *address + " port " + std::to_string(options.port) +
                     " (in use, or not allowed); give another --port, or 0 for any free one");
  }
  int listening = port;
  server.set_pre_routing_handler([token, listening](const httplib::Request& request, httplib::Response& response) {
    return Check(request, response, token, listening);
  });
  AddPageRoutes(server);
  AddApiRoutes(server, runner, options.layouts);

  const std::string url = Url(*address, port, token);
  StopOnSignal stop(server);
  call.out << "korvanectl serve: the workbench is at " << url << "\n"
           << "korvanectl serve: only this machine can reach it, with the token; Ctrl-C stops it\n"
           << std::flush;
  if (options.open) OpenInBrowser(url);
  const bool ended = server.listen_after_bind();
  call.out << "korvanectl serve: stopped\n" << std::flush;
  if (!ended) {
    call.err << "korvanectl serve: the server failed while listening\n";
    return kFailure;
  }
  return kSuccess;
}

}  // namespace korvanectl::serve
