// The library as the tool reaches it: through its C interface, as a host of
// any language or toolchain does. One object, its logger, the four
// operations and the catalogue, with UTF-8 text throughout.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct korvane_handle;

namespace korvanectl {

// How a call ended: the library's result code and, unless it succeeded, its
// text (the class's error text, an exception's, or the interface's own).
struct Outcome {
  std::int32_t code = 0;
  std::string error;
  bool ok() const;
  // The library raised an exception, which the interface caught.
  bool exception() const;
};

// A record of the catalogue, with the module path that addresses it on this
// Windows version, or why none does.
struct CatalogueEntry {
  std::string moduleGuid;  // braced, lower case
  std::string deviceId;
  std::string endpointName;
  std::string endpointGuid;
  int location = 0;  // 0 UNKNOWN, 1 FW, 2 APO
  int level = 0;     // 0 NOT_WRAPPED, 1 WRAPPED
  int type = 3;      // 0 LFX, 1 SFX, 2 MFX, 3 EFX
  int flow = 3;      // 0 Render, 1 Capture, 3 not set
  std::uint32_t propertyPinId = 0;
  std::optional<std::string> path;
  std::string whyNoPath;
};

struct Catalogue {
  bool windows81OrLater = false;
  std::vector<CatalogueEntry> entries;
};

class Library {
 public:
  using Logger = std::function<void(unsigned char level, const std::string& text)>;

  // Throws std::runtime_error when the object cannot be made. Without a
  // logger (an empty one) the library logs nothing, and saves the work of
  // composing what it would log.
  explicit Library(Logger logger);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Whether the logger hears the library from now on (it does from the start).
  void Listen(bool on);

  Outcome Init();
  Outcome GetParameters(const std::string& path, const std::string& parameter, std::uint8_t* data, std::uint64_t size);
  // The block at the size the module holds (the interface's size query,
  // asked again should the block grow between asking and reading).
  Outcome ReadParameters(const std::string& path, const std::string& parameter, std::vector<std::uint8_t>& block);
  Outcome SetParameters(const std::string& path, const std::string& parameter, const std::vector<std::uint8_t>& block);
  Outcome GetModuleStatus(const std::string& path, std::uint8_t& status);
  Outcome SetModuleStatus(const std::string& path, std::uint8_t status);
  // The catalogue the object holds now. Throws std::runtime_error when it
  // cannot be read.
  Catalogue ReadCatalogue();

 private:
  Logger logger_;
  korvane_handle* handle_;
};

// While it lives, every log entry that a Library object of this thread
// receives is also given to `tap`, whichever command made the object: the
// workbench shows each action's log as the host's logger received it.
class LogTap {
 public:
  explicit LogTap(Library::Logger tap);
  ~LogTap();
  LogTap(const LogTap&) = delete;
  LogTap& operator=(const LogTap&) = delete;

 private:
  Library::Logger tap_;
  const Library::Logger* previous_;
};

const char* LocationName(int location);
const char* TypeName(int type);
const char* LevelName(int level);
const char* FlowName(int flow);

}  // namespace korvanectl
