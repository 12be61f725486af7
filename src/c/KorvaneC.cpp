// The C interface: each call takes its handle from the table of live
// handles (which keeps the object while the call runs), checks its
// arguments, converts UTF-8 text to the library's UTF-16 units, calls the
// Korvane class (so that its rules for threads and loggers hold here as
// well) and turns whatever it raises into a result code and a text. Nothing
// thrown leaves this file.
#include "korvane/korvane_c.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "addressing/Conversions.h"
#include "addressing/ModulePath.h"
#include "c/LiveHandles.h"
#include "facade/KorvaneAccess.h"
#include "korvane/Korvane.h"
#include "unicode/Unicode.h"

// The pieces a handle is made of are in a named namespace: its object,
// which the handle table names, holds them.
namespace korvane_c {

// Hosts of other languages declare the results as 32-bit integers.
static_assert(sizeof(korvane_result) == sizeof(int32_t), "a result crosses the interface as a 32-bit integer");

// What each result means, for a host without a call's text.
const char* ResultText(int32_t result) noexcept {
  switch (result) {
    case KORVANE_OK:
      return "korvane_c: the call succeeded";
    case KORVANE_FAILED:
      return "korvane_c: the operation failed (the call's error text says why)";
    case KORVANE_EXCEPTION:
      return "korvane_c: the library raised an exception, caught at the interface (the call's error text is its text)";
    case KORVANE_BAD_ARGUMENT:
      return "korvane_c: an argument was refused before the library was called (a null handle, text or pointer, "
             "text that is not UTF-8, an index beyond the catalogue)";
    case KORVANE_MORE_DATA:
      return "korvane_c: the block is larger than the buffer given (the size it needs has been written)";
    case KORVANE_MISUSE:
      return "korvane_c: the handle was used wrongly (destroyed, being destroyed, not made by korvane_create, or "
             "destroyed from inside its own logger); nothing was done";
    default:
      return "korvane_c: not a result of this interface";
  }
}

// Where a call's error text goes; checked before anything else is done.
class ErrorOut {
 public:
  ErrorOut(char* buffer, size_t size, size_t* needed) : buffer_(buffer), size_(size), needed_(needed) {}

  bool Usable() const noexcept { return buffer_ != nullptr || size_ == 0; }

  // Cut at a character boundary, always terminated.
  void Write(const char* text, size_t length) noexcept {
    if (needed_ != nullptr) *needed_ = length + 1;
    if (buffer_ == nullptr || size_ == 0) return;
    size_t fits = length < size_ - 1 ? length : size_ - 1;
    if (fits < length) {
      while (fits > 0 && (static_cast<unsigned char>(text[fits]) & 0xC0) == 0x80) --fits;
    }
    std::memcpy(buffer_, text, fits);
    buffer_[fits] = '\0';
  }
  void Write(const std::string& text) noexcept { Write(text.data(), text.size()); }
  void Write(const char* text) noexcept { Write(text, std::strlen(text)); }

 private:
  char* buffer_;
  size_t size_;
  size_t* needed_;
};

// An exception's text is the library's narrow text, one character a byte.
std::string ExceptionText(const char* what) {
  std::string utf8;
  for (const char* c = what; *c != '\0'; ++c) unicode::AppendUtf8(utf8, static_cast<unsigned char>(*c));
  return utf8;
}

// Runs `call`, which returns a result code; an exception becomes
// KORVANE_EXCEPTION with its text.
template <class Call>
korvane_result Guarded(ErrorOut& out, Call&& call) noexcept {
  try {
    return call();
  } catch (const std::exception& raised) {
    try {
      out.Write(ExceptionText(raised.what()));
    } catch (...) {
      out.Write("korvane_c: an exception was raised, and memory ran out while its text was copied");
    }
  } catch (...) {
    out.Write("korvane_c: an exception of unknown type was raised");
  }
  return KORVANE_EXCEPTION;
}

korvane_result BadArgument(ErrorOut& out, const std::string& why) {
  out.Write("korvane_c: " + why);
  return KORVANE_BAD_ARGUMENT;
}

// A text argument's units, kept with the UTF-8 they were converted from: a
// host passes the same path call after call, and its units then serve as
// they are.
struct ConvertedText {
  std::string utf8;  // what `units` hold the conversion of, when `valid`
  std::wstring units;
  bool valid = false;
};

// A text argument as the library's units; false (and the reason in `out`)
// for a null or malformed one.
bool Units(const char* text, const char* what, ConvertedText& converted, ErrorOut& out) {
  if (text == nullptr) {
    BadArgument(out, std::string(what) + " is null");
    return false;
  }
  const std::string_view bytes(text);
  if (converted.valid && bytes == converted.utf8) return true;
  converted.valid = false;
  size_t badAt = 0;
  if (!unicode::FromUtf8(bytes, converted.units, badAt)) {
    BadArgument(out, korvane::addressing::ComposeNarrow(what, " is not valid UTF-8 (byte ", badAt, ")"));
    return false;
  }
  converted.utf8.assign(bytes);
  converted.valid = true;
  return true;
}

// The class's error text: untouched on success, passed on otherwise.
korvane_result Outcome(unsigned char result, const std::wstring& error, ErrorOut& out) {
  if (result != 0) return KORVANE_OK;
  out.Write(unicode::ToUtf8(error));
  return KORVANE_FAILED;
}

// The host's logger and its context, replaced whole, so that a message
// already on its way reaches one consistent pair.
struct Sink {
  korvane_logger callback;
  void* context;
};

class CallbackLogger;

// The loggers this thread is inside, innermost first (a logger may call
// another handle, whose logger then runs inside it).
struct LoggerFrame {
  const CallbackLogger* logger;
  const LoggerFrame* outer;
};
thread_local const LoggerFrame* tInnermostLogger = nullptr;

class CallbackLogger final : public ILogger {
 public:
  void Log(unsigned char level, const std::wstring& message) override {
    const std::shared_ptr<const Sink> sink = std::atomic_load(&sink_);
    if (!sink) return;
    const std::string text = unicode::ToUtf8(message);
    const Inside inside(this);
    sink->callback(sink->context, level, text.c_str(), text.size());
  }
  void Set(std::shared_ptr<const Sink> sink) { std::atomic_store(&sink_, std::move(sink)); }

  // Whether this thread is running inside this logger's callback.
  bool Running() const noexcept {
    for (const LoggerFrame* frame = tInnermostLogger; frame != nullptr; frame = frame->outer) {
      if (frame->logger == this) return true;
    }
    return false;
  }

 private:
  class Inside {
   public:
    explicit Inside(const CallbackLogger* logger) noexcept : frame_{logger, tInnermostLogger} {
      tInnermostLogger = &frame_;
    }
    ~Inside() { tInnermostLogger = frame_.outer; }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;

   private:
    LoggerFrame frame_;
  };

  std::shared_ptr<const Sink> sink_;
};

// One record's texts in UTF-8, owned by the handle's copy of the catalogue.
struct RecordTexts {
  korvane_module numbers{};  // the texts are pointed to when the record is handed out
  std::string moduleGuid;
  std::string deviceId;
  std::string endpointName;
  std::string endpointGuid;
  std::optional<std::string> path;
  std::string noPathReason;
};

// The units of a call's texts. Hosts call in loops, so a handle keeps one
// set, with its room and its last conversions, from call to call: the call
// that finds the set free takes it for its length; a call meanwhile (another
// thread's, or one from inside the logger on this thread) converts into
// units of its own.
struct UnitsScratch {
  std::atomic<bool> taken{false};
  ConvertedText path;
  ConvertedText parameter;
};

class CallUnits {
 public:
  explicit CallUnits(UnitsScratch& shared) noexcept
      : shared_(shared.taken.exchange(true, std::memory_order_acquire) ? nullptr : &shared) {}
  ~CallUnits() {
    if (shared_ == nullptr) return;
    // A rare long text's room is not kept for the handle's lifetime.
    Trim(shared_->path);
    Trim(shared_->parameter);
    shared_->taken.store(false, std::memory_order_release);
  }
  CallUnits(const CallUnits&) = delete;
  CallUnits& operator=(const CallUnits&) = delete;

  ConvertedText& Path() noexcept { return shared_ != nullptr ? shared_->path : path_; }
  ConvertedText& Parameter() noexcept { return shared_ != nullptr ? shared_->parameter : parameter_; }

 private:
  static void Trim(ConvertedText& text) noexcept {
    constexpr std::size_t kKeptUnits = 1024;
    if (text.units.capacity() <= kKeptUnits && text.utf8.capacity() <= kKeptUnits * 4) return;
    text.valid = false;
    std::wstring().swap(text.units);
    std::string().swap(text.utf8);
  }

  UnitsScratch* shared_;
  ConvertedText path_;
  ConvertedText parameter_;
};

// What a handle stands for.
struct Object {
  CallbackLogger logger;  // outlives the object that logs through it
  Korvane korvane;
  std::mutex copyLock;  // guards the catalogue copy alone, never held across a library call
  std::vector<RecordTexts> catalogue;
  UnitsScratch units;
};

}  // namespace korvane_c

namespace {

using namespace korvane_c;

// A handle that is not a live one; a null handle stays a bad argument, as it
// always was.
korvane_result Refused(ErrorOut& out, Refusal refusal) {
  switch (refusal) {
    case Refusal::Null:
      return BadArgument(out, "the handle is null");
    case Refusal::Destroyed:
      out.Write("korvane_c: the handle was destroyed");
      break;
    case Refusal::BeingDestroyed:
      out.Write("korvane_c: the handle is being destroyed");
      break;
    default:
      out.Write("korvane_c: the handle is not one that korvane_create made");
      break;
  }
  return KORVANE_MISUSE;
}

// Every entry point's frame: the error buffer and the handle checked, the
// handle held for the call's length, the body guarded.
template <class Body>
korvane_result Entry(const korvane_handle* handle, ErrorOut& out, Body&& body) noexcept {
  if (!out.Usable()) return KORVANE_BAD_ARGUMENT;
  const korvane_c::Use use(handle);
  // Composing a text may allocate: even a refusal runs guarded.
  return Guarded(out, [&] { return use.refusal() != Refusal::None ? Refused(out, use.refusal()) : body(use.object()); });
}

// A call on a module path: `call` gets the path's units and returns a
// result code.
template <class Call>
korvane_result PathCall(korvane_handle* handle, const char* modulePath, ErrorOut& out, Call&& call) noexcept {
  return Entry(handle, out, [&](Object& object) {
    CallUnits units(object.units);
    ConvertedText& path = units.Path();
    if (!Units(modulePath, "the module path", path, out)) return KORVANE_BAD_ARGUMENT;
    return call(object.korvane, path.units);
  });
}

// A parameter call's two texts checked and converted; the block goes to the
// class as it is, which refuses a null one with a size in its own words.
template <class Call>
korvane_result ParameterCall(korvane_handle* handle, const char* modulePath, const char* parameterId, ErrorOut& out,
                      Call&& call) noexcept {
  return Entry(handle, out, [&](Object& object) {
    CallUnits units(object.units);
    ConvertedText& path = units.Path();
    ConvertedText& parameter = units.Parameter();
    if (!Units(modulePath, "the module path", path, out) || !Units(parameterId, "the parameter id", parameter, out)) {
      return KORVANE_BAD_ARGUMENT;
    }
    std::wstring text;
    return Outcome(call(object.korvane, path.units, parameter.units, text), text, out);
  });
}

korvane_text Text(const std::string& text) { return korvane_text{text.c_str(), text.size()}; }

std::vector<RecordTexts> CopyCatalogue(const Korvane& korvane, bool& isWin81OrHigher) {
  std::vector<RecordTexts> copy;
  KorvaneAccess::ReadCatalogue(korvane, [&](bool win81, const korvane::ModuleCatalogue& catalogue) {
    isWin81OrHigher = win81;
    copy.reserve(catalogue.size());
    std::vector<korvane::addressing::ModulePathOf> paths = korvane::addressing::ModulePathsFor(catalogue, win81);
    for (std::size_t index = 0; index < catalogue.size(); ++index) {
      const korvane::AudioModule& module = catalogue[index];
      RecordTexts record;
      record.numbers.location = static_cast<int32_t>(module.location);
      record.numbers.level = static_cast<int32_t>(module.level);
      record.numbers.type = static_cast<int32_t>(module.type);
      record.numbers.flow = static_cast<int32_t>(module.endpoint.flow);
      record.numbers.property_pin_id = module.propertyPinId;
      record.moduleGuid = unicode::ToUtf8(korvane::addressing::GuidToString(module.moduleGuid));
      record.deviceId = unicode::ToUtf8(module.endpoint.deviceId);
      record.endpointName = unicode::ToUtf8(module.endpoint.endpointName);
      record.endpointGuid = unicode::ToUtf8(korvane::addressing::GuidToString(module.endpoint.endpointGuid));
      korvane::addressing::ModulePathOf& path = paths[index];
      if (path.path && unicode::HasLoneSurrogate(*path.path)) {
        record.noPathReason =
            "the device id or endpoint name holds a lone UTF-16 surrogate, which UTF-8 cannot carry, so no module "
            "path in UTF-8 names this module";
      } else if (path.path) {
        record.path = unicode::ToUtf8(*path.path);
      } else {
        record.noPathReason = std::move(path.whyNone);
      }
      copy.push_back(std::move(record));
    }
  });
  return copy;
}

}  // namespace

extern "C" {

uint32_t korvane_interface_version(void) { return KORVANE_C_INTERFACE_VERSION; }

const char* korvane_library_version(void) { return KORVANE_VERSION_TEXT; }

const char* korvane_result_text(int32_t result) { return ResultText(result); }

korvane_handle* korvane_create(void) {
  Object* object = new (std::nothrow) Object();
  if (object == nullptr) return nullptr;
  korvane_handle* handle = korvane_c::Register(object);
  if (handle == nullptr) delete object;
  return handle;
}

korvane_result korvane_destroy(korvane_handle* handle) {
  if (handle == nullptr) return KORVANE_OK;
  Object* object = nullptr;
  const Refusal refusal = korvane_c::Destroy(
      handle, [](const Object& destroyed) { return destroyed.logger.Running(); }, object);
  if (refusal != Refusal::None) return KORVANE_MISUSE;
  delete object;
  return KORVANE_OK;
}

korvane_result korvane_set_logger(korvane_handle* handle, korvane_logger logger, void* context) {
  const korvane_c::Use use(handle);
  if (use.refusal() == Refusal::Null) return KORVANE_BAD_ARGUMENT;
  if (use.refusal() != Refusal::None) return KORVANE_MISUSE;
  Object& object = use.object();
  try {
    // The class's logger is set after the new pair and cleared before the
    // pair goes, so that it waits for any call in progress either way.
    if (logger == nullptr) {
      object.korvane.SetLogger(nullptr);
      object.logger.Set(nullptr);
    } else {
      object.logger.Set(std::make_shared<const Sink>(Sink{logger, context}));
      object.korvane.SetLogger(&object.logger);
    }
    return KORVANE_OK;
  } catch (...) {
    return KORVANE_EXCEPTION;
  }
}

korvane_result korvane_init(korvane_handle* handle, char* error, size_t error_size, size_t* error_needed) {
  ErrorOut out(error, error_size, error_needed);
  return Entry(handle, out, [&](Object& object) {
    std::wstring text;
    return Outcome(object.korvane.Init(text), text, out);
  });
}

korvane_result korvane_set_parameters(korvane_handle* handle, const char* module_path, const char* parameter_id,
                               const uint8_t* data, uint64_t size, char* error, size_t error_size,
                               size_t* error_needed) {
  ErrorOut out(error, error_size, error_needed);
  return ParameterCall(handle, module_path, parameter_id, out,
                       [&](Korvane& korvane, const std::wstring& path, const std::wstring& parameter,
                           std::wstring& text) { return korvane.SetParameters(path, parameter, data, size, text); });
}

korvane_result korvane_get_parameters(korvane_handle* handle, const char* module_path, const char* parameter_id,
                               uint8_t* data, uint64_t size, char* error, size_t error_size, size_t* error_needed) {
  ErrorOut out(error, error_size, error_needed);
  return ParameterCall(handle, module_path, parameter_id, out,
                       [&](Korvane& korvane, const std::wstring& path, const std::wstring& parameter,
                           std::wstring& text) { return korvane.GetParameters(path, parameter, data, size, text); });
}

korvane_result korvane_read_parameters(korvane_handle* handle, const char* module_path, const char* parameter_id,
                                       uint8_t* data, uint64_t* size, char* error, size_t error_size,
                                       size_t* error_needed) {
  ErrorOut out(error, error_size, error_needed);
  if (size == nullptr && out.Usable()) {
    return Guarded(out, [&] { return BadArgument(out, "the size pointer is null"); });
  }
  std::vector<unsigned char> block;
  const korvane_result read =
      ParameterCall(handle, module_path, parameter_id, out,
                    [&](Korvane& korvane, const std::wstring& path, const std::wstring& parameter,
                        std::wstring& text) { return KorvaneAccess::ReadParameters(korvane, path, parameter, block, text); });
  if (read != KORVANE_OK) return read;
  const uint64_t given = data == nullptr ? 0 : *size;
  *size = block.size();
  if (data == nullptr) return KORVANE_OK;
  if (block.size() > given) {
    return Guarded(out, [&] {
      out.Write(korvane::addressing::ComposeNarrow("korvane_c: the block holds ", block.size(),
                                                   " bytes, more than the ", given, " bytes of data"));
      return KORVANE_MORE_DATA;
    });
  }
  if (!block.empty()) std::memcpy(data, block.data(), block.size());
  return KORVANE_OK;
}

korvane_result korvane_set_module_status(korvane_handle* handle, const char* module_path, uint8_t status, char* error,
                                  size_t error_size, size_t* error_needed) {
  ErrorOut out(error, error_size, error_needed);
  return PathCall(handle, module_path, out, [&](Korvane& korvane, const std::wstring& path) {
    std::wstring text;
    return Outcome(korvane.SetModuleStatus(path, status, text), text, out);
  });
}

korvane_result korvane_get_module_status(korvane_handle* handle, const char* module_path, uint8_t* status, char* error,
                                  size_t error_size, size_t* error_needed) {
  ErrorOut out(error, error_size, error_needed);
  return PathCall(handle, module_path, out, [&](Korvane& korvane, const std::wstring& path) {
    if (status == nullptr) return BadArgument(out, "the status pointer is null");
    std::wstring text;
    unsigned char answer = 0;
    const korvane_result result = Outcome(korvane.GetModuleStatus(path, answer, text), text, out);
    if (result == KORVANE_OK) *status = answer;
    return result;
  });
}

korvane_result korvane_catalogue(korvane_handle* handle, size_t* count, uint8_t* windows81_or_later, char* error,
                          size_t error_size, size_t* error_needed) {
  ErrorOut out(error, error_size, error_needed);
  return Entry(handle, out, [&](Object& object) {
    // Copied outside the copy's lock: the object's own lock is taken inside.
    bool win81 = false;
    std::vector<RecordTexts> copy = CopyCatalogue(object.korvane, win81);
    const size_t records = copy.size();
    {
      std::lock_guard<std::mutex> hold(object.copyLock);
      object.catalogue.swap(copy);
    }
    if (count != nullptr) *count = records;
    if (windows81_or_later != nullptr) *windows81_or_later = win81 ? 1 : 0;
    return KORVANE_OK;
  });
}

korvane_result korvane_catalogue_module(korvane_handle* handle, size_t index, korvane_module* module, char* error,
                                 size_t error_size, size_t* error_needed) {
  ErrorOut out(error, error_size, error_needed);
  return Entry(handle, out, [&](Object& object) {
    if (module == nullptr) return BadArgument(out, "the record pointer is null");
    std::lock_guard<std::mutex> hold(object.copyLock);
    if (index >= object.catalogue.size()) {
      return BadArgument(out, korvane::addressing::ComposeNarrow("record ", index, " is beyond the catalogue's ",
                                                                 object.catalogue.size(), " record(s)"));
    }
    const RecordTexts& record = object.catalogue[index];
    korvane_module answer = record.numbers;
    answer.module_guid = Text(record.moduleGuid);
    answer.device_id = Text(record.deviceId);
    answer.endpoint_name = Text(record.endpointName);
    answer.endpoint_guid = Text(record.endpointGuid);
    if (record.path) {
      answer.path = Text(*record.path);
      answer.no_path_reason = korvane_text{nullptr, 0};
    } else {
      answer.path = korvane_text{nullptr, 0};
      answer.no_path_reason = Text(record.noPathReason);
    }
    *module = answer;
    return KORVANE_OK;
  });
}

}  // extern "C"
