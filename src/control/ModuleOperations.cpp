#include "control/ModuleOperations.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "addressing/Conversions.h"
#include "addressing/Messages.h"
#include "control/ApoPropertyAccess.h"
#include "control/DspProtocol.h"

namespace korvane::control {

using addressing::Compose;
using addressing::Hex;

namespace {

// ---- The frame the four operations share -------------------------------------

// The call message; composed only when a host listens, as every message of
// the control path, which hosts call in tight loops.
void LogCall(KorvaneLogger& logger, const char* operation, const std::wstring& modulePath,
             const std::wstring* parameterId) {
  // The status operations pass null here, having no parameter, and their message ends with the
  // path.
  if (parameterId == nullptr) {
    logger.LogParts(0, "Korvane DLL: ", operation, "() called\r\n", "modulePath=", modulePath);
  } else {
    logger.LogParts(0, "Korvane DLL: ", operation, "() called\r\n", "modulePath=", modulePath, "\r\n",
                    "parameterId=", *parameterId);
  }
}

// Returns 0, the failure result, so that a branch can set the text and leave in one statement.
unsigned char Failed(std::wstring& error, std::wstring message) {
  error = std::move(message);
  return 0;
}

// The host's buffer of a parameter operation; the status operations have none.
struct HostBlock {
  // May be null when `size` is 0: an empty block is a valid request.
  const unsigned char* data;
  unsigned long long size;
  const char* unused;  // what the refusal of a null buffer says did not happen
};

// Logs the call, refuses a null buffer that claims bytes, resolves the path
// and hands the working record to the branch of its location. The record is a
// copy: it lives, with its interface reference, for this call only.
template <class Firmware, class Apo>
unsigned char RunOperation(KorvaneImpl& impl, KorvaneLogger& logger, const char* operation,
                           const std::wstring* parameterId, const HostBlock* block, const std::wstring& modulePath,
                           std::wstring& error, Firmware firmware, Apo apo) {
  // Logging comes before the checks, so refused calls and unresolved paths still appear in the
  // host's log.
  LogCall(logger, operation, modulePath, parameterId);
  // Before anything is resolved, sent or read: no byte of a null buffer is touched.
  if (block != nullptr && block->data == nullptr && block->size > 0) {
    return Failed(error, Compose(operation, "(): data is null but size is ", block->size, "; nothing was ",
                                 block->unused));
  }
  // A miss is final only after one rediscovery.
  AudioModule record;
  if (!ResolveWithRefresh(impl, logger, modulePath, record)) {
    return Failed(error, Compose("Could not find a matching audio module for path: ", modulePath));
  }
  // One branch at most runs, and its result becomes the operation's. Exceptions are not caught
  // here: what a branch lets out reaches the operation's caller.
  switch (record.location) {
    case ModuleLocation::FW:
      return firmware(record);
    case ModuleLocation::APO:
      return apo(record);
    default:
      return Failed(error, L"Unspecified error occured");
  }
}

// Counterpart of Failed: returns 1 and leaves `error` as the caller passed it.
unsigned char Completed(KorvaneLogger& logger, const char* operation) {
  logger.LogParts(0, "Korvane DLL: ", operation, "() completed successfully.");
  return 1;
}

// ---- Parameter blocks --------------------------------------------------------

// The two operations spell this text differently for firmware numbers; APO
// identifiers use the first spelling in both.
constexpr const char* kSetInvalidId = "Invalid paramaterId format: ";
constexpr const char* kGetInvalidId = "Invalid parameterId format: ";

// Turns the parser's exception into an empty result, leaving the wording to the callers, whose
// texts differ.
std::optional<std::uint32_t> ReadParameterNumber(const std::wstring& parameterId) {
  try {
    return addressing::ParseParameterId(parameterId);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// `expected` is the host's buffer size and `was` the size of the stored block: a 16-byte buffer
// for a 20-byte block reads "Expected: 16. Was: 20."
std::wstring SizeMismatch(unsigned long long expected, unsigned long long was) {
  return Compose("Parameter size mismatch. Expected: ", expected, ". Was: ", was, ".");
}

// A firmware block travels in a buffer of fixed size: a longer one is refused
// whole rather than cut short or copied past that buffer.
std::wstring FirmwareBlockTooLarge(unsigned long long size) {
  return Compose("Parameter size too large for a firmware module. Maximum: ", kMaxParameterBytes, ". Was: ", size,
                 ".");
}

void CopyOut(const unsigned char* from, unsigned long long size, unsigned char* data) {
  // With size 0 `data` may be null, so neither pointer is used.
  if (size > 0) std::copy(from, from + size, data);
}

unsigned char SetFirmwareParameters(KorvaneLogger& logger, const AudioModule& record,
                                    const std::wstring& parameterId, const unsigned char* data,
                                    unsigned long long size, std::wstring& error) {
  // The identifier is checked before type and size, so a call wrong in several ways reports the
  // identifier.
  const std::optional<std::uint32_t> number = ReadParameterNumber(parameterId);
  if (!number) return Failed(error, Compose(kSetInvalidId, parameterId));
  const std::uint32_t typeCode = ToVornModuleType(record.type);
  // Must come before the cast to 32 bits below: a size of 4294967300 would be narrowed to 4 and
  // pass the limit inside SetModuleParameter.
  if (size > kMaxParameterBytes) return Failed(error, FirmwareBlockTooLarge(size));
  const HRESULT hr = SetModuleParameter(*number, data, static_cast<std::uint32_t>(size), record.ksControl.Get(),
                                        record.propertyPinId, record.moduleGuid, typeCode);
  // SetModuleParameter hands back the driver's own code, and the message shows it in hexadecimal
  // for diagnosis.
  if (FAILED(hr)) return Failed(error, Compose("Call to SetModuleParameter() failed! Result: 0x", Hex(hr)));
  return Completed(logger, "SetParameters");
}

unsigned char SetApoParameters(KorvaneLogger& logger, const AudioModule& record, const std::wstring& parameterId,
                               const unsigned char* data, unsigned long long size, std::wstring& error) {
  // Checked ahead of the accessor, which answers a malformed key with the same false as a missing
  // endpoint; this way the host learns that the identifier was at fault.
  if (!IsApoParameterIdValid(parameterId)) return Failed(error, Compose(kSetInvalidId, parameterId));
  try {
    // The accessor copies the host's block once, into the value it writes.
    static_assert(sizeof(std::size_t) >= sizeof(size), "a host's size fits a size_t on a 64-bit build");
    if (!SetApoPropertyBinaryBlob(record.endpoint, parameterId,
                                  addressing::ByteSpan(data, static_cast<std::size_t>(size)))) {
      return Failed(error, L"Call to SetApoPropertyBinaryBlob() failed");
    }
  } catch (const std::exception&) {
    // Reached when something throws, such as the allocation of the block's copy; a plain refusal
    // by the store gets the other text above.
    return Failed(error, L"Failed to set APO module parameter");
  }
  return Completed(logger, "SetParameters");
}

// Where a read block goes: the host's buffer, which must be of the block's
// size, or a vector that takes the block at whatever size the module holds.
class ReadTarget {
 public:
  ReadTarget(unsigned char* data, unsigned long long size) : data_(data), size_(size) {}
  explicit ReadTarget(std::vector<unsigned char>& any) : any_(&any) {}

  // The mismatch is the one refusal: nothing is copied then.
  std::optional<std::wstring> Mismatch(unsigned long long length) const {
    if (any_ == nullptr && length != size_) return SizeMismatch(size_, length);
    return std::nullopt;
  }
  void Take(const unsigned char* from, unsigned long long length) const {
    if (any_ != nullptr) {
      any_->assign(from, from + length);
    } else {
      CopyOut(from, length, data_);
    }
  }

 private:
  unsigned char* data_ = nullptr;
  unsigned long long size_ = 0;
  std::vector<unsigned char>* any_ = nullptr;
};

unsigned char GetFirmwareParameters(KorvaneLogger& logger, const char* operation, const AudioModule& record,
                                    const std::wstring& parameterId, const ReadTarget& target, std::wstring& error) {
  const std::optional<std::uint32_t> number = ReadParameterNumber(parameterId);
  if (!number) return Failed(error, Compose(kGetInvalidId, parameterId));
  const auto answer = std::make_unique<PpParameterBuffer>();  // zero-filled
  const std::uint32_t typeCode = ToVornModuleType(record.type);
  const HRESULT hr = GetModuleParameterData(*answer, *number, record.ksControl.Get(), record.propertyPinId,
                                            record.moduleGuid, typeCode);
  if (FAILED(hr)) return Failed(error, Compose("Call to GetModuleParameterData() failed! Result: 0x", Hex(hr)));
  if (std::optional<std::wstring> mismatch = target.Mismatch(answer->length)) return Failed(error, *mismatch);
  if (answer->length > kMaxParameterBytes) return Failed(error, FirmwareBlockTooLarge(answer->length));
  target.Take(answer->data, answer->length);
  return Completed(logger, operation);
}

unsigned char GetApoParameters(KorvaneLogger& logger, const char* operation, const AudioModule& record,
                               const std::wstring& parameterId, const ReadTarget& target, std::wstring& error) {
  if (!IsApoParameterIdValid(parameterId)) return Failed(error, Compose(kSetInvalidId, parameterId));
  addressing::Bytes bytes;
  try {
    if (!GetApoPropertyBinaryBlob(record.endpoint, parameterId, bytes)) {
      return Failed(error, L"Call to GetApoPropertyBinaryBlob() failed");
    }
  } catch (const std::exception&) {
    return Failed(error, L"Failed to get APO module parameter");
  }
  if (std::optional<std::wstring> mismatch = target.Mismatch(bytes.size())) return Failed(error, *mismatch);
  target.Take(bytes.data(), bytes.size());
  return Completed(logger, operation);
}

// ---- On/off status -----------------------------------------------------------

unsigned char SetFirmwareStatus(KorvaneLogger& logger, const AudioModule& record, unsigned char status,
                                std::wstring& error) {
  // Throws std::runtime_error for a type without a firmware number. No try surrounds it, so the
  // exception leaves the operation, whereas the APO status branches turn theirs into an error
  // text.
  const std::uint32_t typeCode = ToVornModuleType(record.type);
  // The firmware receives the byte as the host gave it.
  const HRESULT hr = SetModuleEnablementStatus(status, record.ksControl.Get(), record.propertyPinId,
                                               record.moduleGuid, typeCode);
  if (FAILED(hr)) {
    return Failed(error, Compose("Call to SetModuleEnablementStatus() failed. Error status: 0x", Hex(hr)));
  }
  return Completed(logger, "SetModuleStatus");
}

unsigned char SetApoStatus(KorvaneLogger& logger, const AudioModule& record, unsigned char status,
                           std::wstring& error) {
  try {
    // Only 1 switches an APO module on: a status of 2 is stored as 0, while the firmware branch
    // would send the 2 itself.
    const std::uint32_t value = status == 1 ? 1 : 0;
    // Building the key throws for a type outside the property id table, so it stays inside the try
    // and ends in the text below.
    if (!SetApoPropertyDword(record.endpoint, BuildApoModuleKey(record), value)) {
      return Failed(error, L"Call to SetApoPropertyDword() failed");
    }
  } catch (const std::exception&) {
    return Failed(error, L"Failed to set APO module status");
  }
  return Completed(logger, "SetModuleStatus");
}

unsigned char GetFirmwareStatus(KorvaneLogger& logger, const AudioModule& record, unsigned char& status,
                                std::wstring& error) {
  const std::uint32_t typeCode = ToVornModuleType(record.type);
  // Leaves `status` 0 when the request fails.
  const HRESULT hr = GetModuleEnablementStatus(status, record.ksControl.Get(), record.propertyPinId,
                                               record.moduleGuid, typeCode);
  // On success `status` is the driver's byte unchanged, not reduced to 0 or 1 as in the APO
  // branch.
  if (FAILED(hr)) {
    return Failed(error, Compose("Call to GetModuleEnablementStatus() failed. Error status: 0x", Hex(hr)));
  }
  return Completed(logger, "GetModuleStatus");
}

unsigned char GetApoStatus(KorvaneLogger& logger, const AudioModule& record, unsigned char& status,
                           std::wstring& error) {
  // The read goes into a local, so a failure leaves the caller's `status` as it was; the firmware
  // branch sets it to 0 instead.
  std::uint32_t value = 0;
  try {
    if (!GetApoPropertyDword(record.endpoint, BuildApoModuleKey(record), value)) {
      return Failed(error, L"Call to GetApoPropertyDword() failed");
    }
  } catch (const std::exception&) {
    return Failed(error, L"Failed to get APO module status");
  }
  // Only 0 is off: any other value another program stored counts as on.
  status = value == 0 ? 0 : 1;
  return Completed(logger, "GetModuleStatus");
}

}  // namespace

unsigned char SetParameters(KorvaneImpl& impl, KorvaneLogger& logger, const std::wstring& modulePath,
                            const std::wstring& parameterId, const unsigned char* data, unsigned long long size,
                            std::wstring& error) {
  // The last member completes the refusal text: "nothing was sent" here, "nothing was read" in
  // GetParameters.
  const HostBlock block{data, size, "sent"};
  // The lambdas capture by reference, which holds because RunOperation calls them before it
  // returns and keeps neither.
  return RunOperation(
      impl, logger, "SetParameters", &parameterId, &block, modulePath, error,
      [&](const AudioModule& record) { return SetFirmwareParameters(logger, record, parameterId, data, size, error); },
      [&](const AudioModule& record) { return SetApoParameters(logger, record, parameterId, data, size, error); });
}

unsigned char GetParameters(KorvaneImpl& impl, KorvaneLogger& logger, const std::wstring& modulePath,
                            const std::wstring& parameterId, unsigned char* data, unsigned long long size,
                            std::wstring& error) {
  const HostBlock block{data, size, "read"};
  const ReadTarget target(data, size);
  return RunOperation(
      impl, logger, "GetParameters", &parameterId, &block, modulePath, error,
      [&](const AudioModule& record) {
        return GetFirmwareParameters(logger, "GetParameters", record, parameterId, target, error);
      },
      [&](const AudioModule& record) {
        return GetApoParameters(logger, "GetParameters", record, parameterId, target, error);
      });
}

unsigned char ReadParameters(KorvaneImpl& impl, KorvaneLogger& logger, const std::wstring& modulePath,
                             const std::wstring& parameterId, std::vector<unsigned char>& block,
                             std::wstring& error) {
  std::vector<unsigned char> read;
  const ReadTarget target(read);
  const unsigned char result = RunOperation(
      impl, logger, "ReadParameters", &parameterId, nullptr, modulePath, error,
      [&](const AudioModule& record) {
        return GetFirmwareParameters(logger, "ReadParameters", record, parameterId, target, error);
      },
      [&](const AudioModule& record) {
        return GetApoParameters(logger, "ReadParameters", record, parameterId, target, error);
      });
  // The caller's block changes only on success.
  if (result != 0) block.swap(read);
  return result;
}

unsigned char SetModuleStatus(KorvaneImpl& impl, KorvaneLogger& logger, const std::wstring& modulePath,
                              unsigned char status, std::wstring& error) {
  // The two nulls stand for no parameter id and no host buffer, so the log line is shorter and the
  // buffer check is skipped.
  return RunOperation(
      impl, logger, "SetModuleStatus", nullptr, nullptr, modulePath, error,
      [&](const AudioModule& record) { return SetFirmwareStatus(logger, record, status, error); },
      [&](const AudioModule& record) { return SetApoStatus(logger, record, status, error); });
}

unsigned char GetModuleStatus(KorvaneImpl& impl, KorvaneLogger& logger, const std::wstring& modulePath,
                              unsigned char& status, std::wstring& error) {
  // A path that does not resolve never reaches a branch, so `status` then keeps the caller's
  // value.
  return RunOperation(
      impl, logger, "GetModuleStatus", nullptr, nullptr, modulePath, error,
      [&](const AudioModule& record) { return GetFirmwareStatus(logger, record, status, error); },
      [&](const AudioModule& record) { return GetApoStatus(logger, record, status, error); });
}

// Accepts a GUID and a run of digits separated by a comma. It is stricter than ParsePropertyKey
// about signs: a number such as -5 is refused here. The size of the number is not judged; that is
// left to the parsing in the accessor.
bool IsApoParameterIdValid(const std::wstring& text) {
  const std::vector<std::wstring> parts = addressing::SplitString(text, L',');
  if (parts.size() != 2) return false;
  try {
    // The parsed GUID is dropped: only whether the conversion throws matters.
    addressing::StringToGuid(parts[0]);
  } catch (const std::exception&) {
    return false;
  }
  return IsAllDigits(parts[1]);
}

bool IsAllDigits(const std::wstring& text) {
  // Compares with '0' to '9' directly, so signs, spaces and digits of other scripts fail whatever
  // the locale. Empty text gives true, since all_of holds over no characters.
  return std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

}  // namespace korvane::control
