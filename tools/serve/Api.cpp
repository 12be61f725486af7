#include "Api.h"

#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "Files.h"
#include "ScratchFolder.h"

namespace korvanectl::serve {

namespace {

using Json = nlohmann::ordered_json;

// The most layout files the folder is listed with.
constexpr std::size_t kMaxLayouts = 1000;

// A request the API cannot take as it is: the HTTP status and why.
struct BadRequest : std::runtime_error {
  BadRequest(int code, const std::string& why) : std::runtime_error(why), status(code) {}
  int status;
};

void SendJson(httplib::Response& response, int status, const Json& body) {
  response.status = status;
  response.set_content(body.dump(2) + "\n", "application/json; charset=utf-8");
}

// The standard error of a run, line by line.
Json Lines(const std::string& text) {
  Json lines = Json::array();
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// The answer for one command run: its --json result (when it printed one),
// how it ended, and the library's log during it.
Json Reply(const std::string& command, const CommandRun& run) {
  Json result = nullptr;
  try {
    result = Json::parse(run.out);
  } catch (const Json::exception&) {
    result = nullptr;
  }
  // A command's own word on how it went, where it gives one: diff ends with
  // status 1 when the machines differ, which is no failure.
  const bool ok = result.is_object() && result.contains("ok") && result["ok"].is_boolean() ? result["ok"].get<bool>()
                                                                                         : run.status == 0;
  Json reply{{"schema", 1}, {"ok", ok}, {"command", command}, {"exitStatus", run.status}};
  if (!ok) {
    // The failure's text as the tool gives it: the library's own, unchanged.
    if (result.is_object() && result.contains("error")) {
      reply["error"] = result["error"];
      reply["details"] = result.value("details", Json::array());
    } else {
      const Json lines = Lines(run.err);
      reply["error"] = lines.empty() ? Json("korvanectl " + command + " failed") : lines[0];
      reply["details"] = Json::array();
    }
  }
  reply["result"] = std::move(result);
  Json log = Json::array();
  for (const LogEntry& entry : run.log) log.push_back(Json{{"level", entry.level}, {"message", entry.message}});
  reply["log"] = std::move(log);
  reply["messages"] = Lines(run.err);
  return reply;
}

int HttpStatus(const Json& reply) {
  return reply["ok"].get<bool>() ? 200 : reply["exitStatus"].get<int>() == 2 ? 400 : 422;
}

void SendRun(httplib::Response& response, const std::string& command, const CommandRun& run) {
  const Json reply = Reply(command, run);
  SendJson(response, HttpStatus(reply), reply);
}

void SendRefusal(httplib::Response& response, int status, const std::string& command, const std::string& why) {
  SendJson(response, status,
           Json{{"schema", 1},
                {"ok", false},
                {"command", command},
                {"exitStatus", 2},
                {"error", why},
                {"details", Json::array()},
                {"result", nullptr},
                {"log", Json::array()},
                {"messages", Json::array()}});
}

// A query parameter the request must give.
std::string Required(const httplib::Request& request, const std::string& name) {
  if (!request.has_param(name.c_str())) throw BadRequest(400, "the request names no " + name);
  return request.get_param_value(name.c_str());
}

Json JsonBody(const httplib::Request& request) {
  try {
    Json body = Json::parse(request.body);
    if (!body.is_object()) throw BadRequest(400, "the request's body is not a JSON object");
    return body;
  } catch (const Json::parse_error& e) {
    throw BadRequest(400, std::string("the request's body is not JSON: ") + e.what());
  }
}

std::string TextField(const Json& body, const std::string& name) {
  const auto field = body.find(name);
  if (field == body.end() || !field->is_string()) throw BadRequest(400, "the request's body names no " + name);
  return field->get<std::string>();
}

// The fields a body names for a write through a layout, as the command
// line takes them: a number as JSON writes it, a text as it is ("-inf"), an
// array's values comma-separated.
std::vector<std::pair<std::string, std::string>> FieldsOf(const Json& body) {
  const auto fields = body.find("fields");
  if (fields == body.end() || !fields->is_object() || fields->empty()) {
    throw BadRequest(400, "the request's body names no fields to write through the layout");
  }
  const auto text = [](const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number()) return value.dump();
    throw BadRequest(400, "a field's value is a number, a text or an array of them, not " + value.dump());
  };
  std::vector<std::pair<std::string, std::string>> named;
  for (const auto& [name, value] : fields->items()) {
    std::string written;
    if (value.is_array()) {
      for (const Json& item : value) written += (written.empty() ? "" : ",") + text(item);
    } else {
      written = text(value);
    }
    named.emplace_back(name, written);
  }
  return named;
}

// A layout of the folder, by its file name alone: nothing outside the
// folder can be named.
class Layouts {
 public:
  explicit Layouts(const std::optional<std::string>& folder) : folder_(folder) {}

  Json List() const {
    Json names = Json::array();
    if (!folder_) return names;
    std::error_code error;
    std::vector<std::string> found;
    for (std::filesystem::directory_iterator it(FilePath(*folder_), error), end; !error && it != end;
         it.increment(error)) {
      if (it->path().extension() == ".json" && it->is_regular_file(error)) {
        found.push_back(it->path().filename().u8string());
      }
      if (found.size() == kMaxLayouts) break;
    }
    std::sort(found.begin(), found.end());
    for (const std::string& name : found) names.push_back(name);
    return names;
  }

  // The path of a layout file of the folder, or nothing for "".
  std::optional<std::string> Option(const std::string& name) const {
    if (name.empty()) return std::nullopt;
    if (!folder_) throw BadRequest(400, "no layouts folder was given (korvanectl serve --layouts DIR)");
    const Json names = List();
    if (std::find(names.begin(), names.end(), Json(name)) == names.end()) {
      throw BadRequest(400, "the layouts folder holds no layout file '" + name + "'");
    }
    return (FilePath(*folder_) / FilePath(name)).u8string();
  }

 private:
  std::optional<std::string> folder_;
};

// Words for a command that addresses a module: its options, then the path
// and parameter id after "--", so that neither is taken for an option.
std::vector<std::string> Words(const std::string& command, std::vector<std::string> options,
                               const std::vector<std::string>& positionals) {
  std::vector<std::string> words = {command};
  words.insert(words.end(), options.begin(), options.end());
  words.push_back("--");
  words.insert(words.end(), positionals.begin(), positionals.end());
  return words;
}

// An option and its value as the command line gives them, so that the tool
// reads any value as typed: apart (CLI11 reads "--hex=" as an option waiting
// for its value), or joined for a value that begins with '-', which would
// read as an option.
std::vector<std::string> Option(const std::string& name, const std::string& value) {
  if (!value.empty() && value[0] == '-') return {name + "=" + value};
  return {name, value};
}

void Append(std::vector<std::string>& words, const std::vector<std::string>& more) {
  words.insert(words.end(), more.begin(), more.end());
}

// Runs a handler, answering a request it refuses with why.
template <class Handler>
httplib::Server::Handler Guarded(const std::string& command, Handler handler) {
  return [command, handler](const httplib::Request& request, httplib::Response& response) {
    try {
      handler(request, response);
    } catch (const BadRequest& e) {
      SendRefusal(response, e.status, command, e.what());
    } catch (const std::exception& e) {
      SendRefusal(response, 500, command, e.what());
    }
  };
}

// The body of an upload written into a private folder, for a command that
// reads a file.
std::string WriteUpload(const ScratchFolder& folder, const std::string& name, const std::string& body) {
  const std::filesystem::path path = folder.path() / name;
  std::ofstream file(path, std::ios::binary);
  file << body;
  file.close();
  if (!file) throw std::runtime_error("korvanectl: cannot keep the upload in " + folder.path().u8string());
  return path.u8string();
}

}  // namespace

void AddApiRoutes(httplib::Server& server, Runner& runner, const std::optional<std::string>& layoutFolder) {
  const auto layouts = std::make_shared<Layouts>(layoutFolder);
  Runner* run = &runner;

  server.Get("/api/modules", Guarded("modules", [run](const httplib::Request&, httplib::Response& response) {
               SendRun(response, "modules", run->Run({"modules"}, true));
             }));

  server.Get("/api/status", Guarded("status", [run](const httplib::Request& request, httplib::Response& response) {
               SendRun(response, "status", run->Run(Words("status", {}, {Required(request, "path")}), true));
             }));

  // Switches a module, then reads its status back: the answer is the read.
  server.Post("/api/status", Guarded("status", [run](const httplib::Request& request, httplib::Response& response) {
                const Json body = JsonBody(request);
                const std::string path = TextField(body, "path");
                const auto on = body.find("on");
                if (on == body.end() || !on->is_boolean()) throw BadRequest(400, "the request's body names no on");
                const std::string command = on->get<bool>() ? "enable" : "disable";
                const CommandRun change = run->Run(Words(command, {}, {path}), true);
                if (change.status != 0) return SendRun(response, command, change);
                Json reply = Reply("status", run->Run(Words("status", {}, {path}), true));
                reply["change"] = Reply(command, change);
                SendJson(response, HttpStatus(reply), reply);
              }));

  server.Get("/api/params", Guarded("params", [run](const httplib::Request& request, httplib::Response& response) {
               if (!run->Has("params")) throw BadRequest(404, "this korvanectl has no params command");
               SendRun(response, "params", run->Run(Words("params", {}, {Required(request, "path")}), true));
             }));

  server.Get("/api/block", Guarded("get", [run, layouts](const httplib::Request& request, httplib::Response& response) {
               std::vector<std::string> options;
               if (request.has_param("size")) Append(options, Option("--size", request.get_param_value("size")));
               if (const auto layout = layouts->Option(request.get_param_value("layout"))) {
                 Append(options, Option("--layout", *layout));
               }
               SendRun(response, "get",
                       run->Run(Words("get", options, {Required(request, "path"), Required(request, "parameter")}),
                                true));
             }));

  // Writes a block (its bytes as hex, or fields through a layout), then
  // reads it back: the answer is the read.
  server.Post("/api/block",
              Guarded("set", [run, layouts](const httplib::Request& request, httplib::Response& response) {
                const Json body = JsonBody(request);
                const std::string path = TextField(body, "path");
                const std::string parameter = TextField(body, "parameter");
                const std::optional<std::string> layout = layouts->Option(body.value("layout", std::string()));
                std::vector<std::string> options;
                std::vector<std::string> positionals = {path, parameter};
                if (layout) {
                  Append(options, Option("--layout", *layout));
                  for (const auto& [name, value] : FieldsOf(body)) positionals.push_back(name + "=" + value);
                } else {
                  options = Option("--hex", TextField(body, "hex"));
                  if (body.value("allowEmpty", false)) options.push_back("--allow-empty");
                }
                const CommandRun change = run->Run(Words("set", options, positionals), true);
                const Json written = Reply("set", change);
                if (!written["ok"].get<bool>()) return SendRun(response, "set", change);
                std::vector<std::string> read = Option("--size", std::to_string(written["result"].value("size", 0)));
                if (layout) Append(read, Option("--layout", *layout));
                Json reply = Reply("get", run->Run(Words("get", read, {path, parameter}), true));
                reply["change"] = written;
                SendJson(response, HttpStatus(reply), reply);
              }));

  server.Get("/api/layouts", Guarded("layouts", [layouts](const httplib::Request&, httplib::Response& response) {
               SendJson(response, 200, Json{{"schema", 1}, {"ok", true}, {"layouts", layouts->List()}});
             }));

  server.Get("/api/graph", Guarded("graph", [run](const httplib::Request&, httplib::Response& response) {
               const CommandRun drawn = run->Run({"graph", "--format=svg"}, false);
               if (drawn.status != 0) return SendRun(response, "graph", drawn);
               response.set_content(drawn.out, "image/svg+xml");
             }));

  server.Get("/api/snapshot", Guarded("snapshot", [run](const httplib::Request&, httplib::Response& response) {
               const CommandRun taken = run->Run({"snapshot"}, false);
               if (taken.status != 0) return SendRun(response, "snapshot", taken);
               response.set_header("Content-Disposition", "attachment; filename=\"snapshot.json\"");
               response.set_content(taken.out, "application/json; charset=utf-8");
             }));

  // The body is the snapshot to restore; without apply=1 only what would
  // change is listed.
  server.Post("/api/restore", Guarded("restore", [run](const httplib::Request& request, httplib::Response& response) {
                const bool apply = request.get_param_value("apply") == "1";
                const ScratchFolder folder("korvanectl-serve-");
                const std::string file = WriteUpload(folder, "upload.json", request.body);
                std::vector<std::string> options;
                if (!apply) options.push_back("--dry-run");
                SendRun(response, "restore", run->Run(Words("restore", options, {file}), true));
              }));

  // What differs between the snapshot in the body and this machine now.
  server.Post("/api/diff", Guarded("diff", [run](const httplib::Request& request, httplib::Response& response) {
                if (!run->Has("diff")) throw BadRequest(404, "this korvanectl has no diff command");
                const ScratchFolder folder("korvanectl-serve-");
                const std::string upload = WriteUpload(folder, "upload.json", request.body);
                SendRun(response, "diff", run->Run(Words("diff", {}, {upload, "live"}), true));
              }));
}

}  // namespace korvanectl::serve
