/*
 * Wraps the korvane C interface in a C++ class that owns one library handle. Paths and parameter
 * ids pass through Utf8, and calls that can fail go through Called, which supplies the error
 * buffer and turns the result into an Outcome. Log entries come back through Forward, which gives
 * them to the thread's LogTap, if there is one, and then to the object's own logger. ReadCatalogue
 * copies the records into C++ strings and throws on failure, where the operations return their
 * Outcome.
 */
#include "Library.h"

#include <stdexcept>
#include <utility>

#include "Text.h"
#include "korvane/korvane_c.h"

namespace korvanectl {

namespace {

// Room for every error text: the library's own are short, and the longest
// repeat the path or the parameter id they were given once.
constexpr std::size_t kErrorRoom = 4096;

// The library takes UTF-8 only; what the user typed reaches it with any
// malformed bytes as U+FFFD, as the tool has always passed it on.
// Text with a NUL inside is refused: the interface would read it cut short.
std::string Utf8(const std::string& text, const char* what) {
  // Has to come first: the operations pass the text on with c_str(), whose reader stops at the
  // first NUL.
  RefuseNul(text, what);
  return Narrow(Widen(text));
}

// Runs one call with an error buffer large enough for its text.
template <class Call>
Outcome Called(std::size_t textRoom, Call&& call) {
  // textRoom is the length of the caller's path and parameter id, added because an error text may
  // repeat them.
  std::string error(kErrorRoom + textRoom, '\0');
  std::size_t needed = 0;
  Outcome outcome;
  outcome.code = call(error.data(), error.size(), &needed);
  if (!outcome.ok()) {
    // `needed` counts the closing NUL, so a text of 5 characters reports 6 and is cut to 5. If it
    // was not set, or is larger than the buffer, the text ends at the first NUL instead.
    error.resize(needed > 0 && needed <= error.size() ? needed - 1 : error.find('\0'));
    outcome.error = error;
  }
  return outcome;
}

// The length is taken from the struct, not from a terminator, and a null pointer reads as empty
// text.
std::string Text(const korvane_text& text) { return text.data == nullptr ? std::string() : std::string(text.data, text.length); }

// The library calls the logger on the thread that made the call.
thread_local const Library::Logger* tapOfThread = nullptr;

// `context` is the address of the Library's logger_, as set in Listen. The text is copied first
// because it comes as a pointer and a length, while loggers take a std::string.
void KORVANE_C_CALL Forward(void* context, unsigned char level, const char* text, std::size_t length) {
  const std::string message(text, length);
  if (tapOfThread != nullptr) (*tapOfThread)(level, message);
  (*static_cast<const Library::Logger*>(context))(level, message);
}

}  // namespace

bool Outcome::ok() const { return code == KORVANE_OK; }
bool Outcome::exception() const { return code == KORVANE_EXCEPTION; }

Library::Library(Logger logger) : logger_(std::move(logger)), handle_(korvane_create()) {
  // When this throws, the destructor does not run, so korvane_destroy is not called with a null
  // handle.
  if (handle_ == nullptr) throw std::runtime_error("korvanectl: the library could not create its object");
  Listen(true);
}

// An empty logger registers no callback, so Forward can call its context without a test; it also
// means that a LogTap hears nothing from such an object. The library keeps the address of logger_,
// which stays valid because a Library cannot be copied or moved.
void Library::Listen(bool on) { korvane_set_logger(handle_, on && logger_ ? &Forward : nullptr, &logger_); }

Library::~Library() { korvane_destroy(handle_); }

Outcome Library::Init() {
  return Called(0, [&](char* error, std::size_t size, std::size_t* needed) {
    return korvane_init(handle_, error, size, needed);
  });
}

Outcome Library::GetParameters(const std::string& path, const std::string& parameter, std::uint8_t* data,
                               std::uint64_t blockSize) {
  const std::string modulePath = Utf8(path, "the module path");
  const std::string parameterId = Utf8(parameter, "the parameter id");
  return Called(modulePath.size() + parameterId.size(), [&](char* error, std::size_t size, std::size_t* needed) {
    return korvane_get_parameters(handle_, modulePath.c_str(), parameterId.c_str(), data, blockSize, error, size,
                                  needed);
  });
}

// `block` is assigned only after a successful read, so on failure the caller's old content is
// still there.
Outcome Library::ReadParameters(const std::string& path, const std::string& parameter,
                                std::vector<std::uint8_t>& block) {
  const std::string modulePath = Utf8(path, "the module path");
  const std::string parameterId = Utf8(parameter, "the parameter id");
  std::uint64_t size = 0;
  const auto read = [&](std::uint8_t* data) {
    return Called(modulePath.size() + parameterId.size(), [&](char* error, std::size_t room, std::size_t* needed) {
      return korvane_read_parameters(handle_, modulePath.c_str(), parameterId.c_str(), data, &size, error, room,
                                     needed);
    });
  };
  // With a null buffer the call just asks for the size. If that fails, the loop is not entered and
  // its error is returned as it is.
  Outcome outcome = read(nullptr);
  for (int attempt = 0; outcome.ok(); ++attempt) {
    // Stops after eight reads, so a block that keeps growing cannot hold the caller here for ever.
    if (attempt == 8) {
      outcome.code = KORVANE_MORE_DATA;
      outcome.error = "korvanectl: the block kept changing its size while it was read";
      break;
    }
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size) + 1);  // a buffer even for an empty block
    outcome = read(data.data());
    if (outcome.ok()) {
      // Drops the spare byte: a size of 16 is read into 17 bytes and returned as 16, and an empty
      // block comes back with no bytes.
      data.resize(static_cast<std::size_t>(size));
      block = std::move(data);
      break;
    }
    // The block grew between the two calls: ask again at its new size.
    if (outcome.code == KORVANE_MORE_DATA) outcome = Outcome{KORVANE_OK, ""};
  }
  return outcome;
}

Outcome Library::SetParameters(const std::string& path, const std::string& parameter,
                               const std::vector<std::uint8_t>& block) {
  const std::string modulePath = Utf8(path, "the module path");
  const std::string parameterId = Utf8(parameter, "the parameter id");
  // data() of an empty vector may be null, so an empty block is sent as this byte's address with
  // size 0.
  const std::uint8_t none = 0;  // a valid pointer for an empty block
  return Called(modulePath.size() + parameterId.size(), [&](char* error, std::size_t size, std::size_t* needed) {
    return korvane_set_parameters(handle_, modulePath.c_str(), parameterId.c_str(),
                                  block.empty() ? &none : block.data(), block.size(), error, size, needed);
  });
}

Outcome Library::GetModuleStatus(const std::string& path, std::uint8_t& status) {
  const std::string modulePath = Utf8(path, "the module path");
  return Called(modulePath.size(), [&](char* error, std::size_t size, std::size_t* needed) {
    return korvane_get_module_status(handle_, modulePath.c_str(), &status, error, size, needed);
  });
}

Outcome Library::SetModuleStatus(const std::string& path, std::uint8_t status) {
  const std::string modulePath = Utf8(path, "the module path");
  return Called(modulePath.size(), [&](char* error, std::size_t size, std::size_t* needed) {
    return korvane_set_module_status(handle_, modulePath.c_str(), status, error, size, needed);
  });
}

// Asks for the count, then fetches the records by index. One failed record gives up the whole
// catalogue, so a caller does not get a list with gaps, whose row numbers would be wrong.
Catalogue Library::ReadCatalogue() {
  Catalogue catalogue;
  std::size_t count = 0;
  std::uint8_t win81 = 0;
  const Outcome read = Called(0, [&](char* error, std::size_t size, std::size_t* needed) {
    return korvane_catalogue(handle_, &count, &win81, error, size, needed);
  });
  if (!read.ok()) throw std::runtime_error("korvanectl: the catalogue cannot be read: " + read.error);
  catalogue.windows81OrLater = win81 != 0;
  for (std::size_t i = 0; i < count; ++i) {
    korvane_module module{};
    const Outcome record = Called(0, [&](char* error, std::size_t size, std::size_t* needed) {
      return korvane_catalogue_module(handle_, i, &module, error, size, needed);
    });
    if (!record.ok()) throw std::runtime_error("korvanectl: the catalogue cannot be read: " + record.error);
    CatalogueEntry entry;
    entry.moduleGuid = Text(module.module_guid);
    entry.deviceId = Text(module.device_id);
    entry.endpointName = Text(module.endpoint_name);
    entry.endpointGuid = Text(module.endpoint_guid);
    entry.location = module.location;
    entry.level = module.level;
    entry.type = module.type;
    entry.flow = module.flow;
    entry.propertyPinId = module.property_pin_id;
    // `path` is left unset when there is no path, which keeps that case apart from an empty one;
    // whyNoPath then holds the reason.
    if (module.path.data != nullptr) entry.path = Text(module.path);
    entry.whyNoPath = Text(module.no_path_reason);
    catalogue.entries.push_back(std::move(entry));
  }
  return catalogue;
}

// Remembers the tap that was active, so taps can be nested: the inner one hears the entries until
// it ends, then the outer one again. They have to end in reverse order and on the thread that made
// them, since tapOfThread is per thread and points into this object.
LogTap::LogTap(Library::Logger tap) : tap_(std::move(tap)), previous_(tapOfThread) { tapOfThread = &tap_; }

LogTap::~LogTap() { tapOfThread = previous_; }

const char* LocationName(int location) {
  switch (location) {
    case KORVANE_LOCATION_FW:
      return "FW";
    case KORVANE_LOCATION_APO:
      return "APO";
    default:
      return "UNKNOWN";
  }
}

// Unknown values give "?" and not null, so callers can append the result to a std::string
// directly, as the graph labels do.
const char* TypeName(int type) {
  switch (type) {
    case KORVANE_TYPE_LFX:
      return "LFX";
    case KORVANE_TYPE_SFX:
      return "SFX";
    case KORVANE_TYPE_MFX:
      return "MFX";
    case KORVANE_TYPE_EFX:
      return "EFX";
    default:
      return "?";
  }
}

const char* LevelName(int level) {
  return level == KORVANE_LEVEL_WRAPPED ? "WRAPPED" : level == KORVANE_LEVEL_NOT_WRAPPED ? "NOT_WRAPPED" : "?";
}

const char* FlowName(int flow) {
  switch (flow) {
    case KORVANE_FLOW_RENDER:
      return "Render";
    case KORVANE_FLOW_CAPTURE:
      return "Capture";
    default:
      return "not set";
  }
}

}  // namespace korvanectl
