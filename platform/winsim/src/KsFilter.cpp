// An audio adapter's KS filter: IKsControl::KsProperty reads the request
// bytes as the adapter's driver does. It answers the audio-engine descriptor
// and, on the pins the DSP serves, the driver's private module interface.
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "DeviceModel.h"
#include "winsdk/AudioEngine.h"

namespace winsim::detail {

namespace {

using korvane::winsdk::KSAUDIOENGINE_DESCRIPTOR;
using korvane::winsdk::KSPROPERTY_AUDIOENGINE_DESCRIPTOR;
using korvane::winsdk::KSPROPSETID_AudioEngine;

// The driver's own identifiers, as its interface document gives them.
constexpr GUID kModuleInterfaceSet{0xbae9ce37, 0xaa99, 0x4bc7, {0x9b, 0xdf, 0x4c, 0xbf, 0x3d, 0x23, 0xe1, 0xb9}};
constexpr GUID kModuleSetId{0xc18e2f7e, 0x933d, 0x4965, {0xb7, 0xd1, 0x1e, 0xef, 0x22, 0x8d, 0x2a, 0xf3}};
enum : ULONG { kVersion = 0, kModuleList = 1, kEnablement = 2, kParameter = 3 };

// Offsets of the request fields after the 32-byte pin header.
constexpr std::size_t kPinOffset = 24;
constexpr std::size_t kSetIdOffset = 32;
constexpr std::size_t kTypeOffset = 48;
constexpr std::size_t kModuleOffset = 52;
// The module fields lie back to back after the 32-byte header: a 16-byte set id at 32, a 4-byte
// type at 48, a 16-byte GUID at 52, then the parameter id at 68.
constexpr std::size_t kParameterIdOffset = 68;
// A list entry holds a 4-byte type and a 16-byte GUID; AnswerModuleList leaves the other 128 bytes
// zero.
constexpr std::size_t kEntryBytes = 148;
// Limits the payload of a parameter write, not counting the 4-byte length in front of it.
constexpr std::size_t kMaxBlock = 64000;

// Copies instead of casting, because fields in a caller's byte buffer need not be aligned for T.
// It checks no bounds, so the request's length must be tested first.
template <class T>
T Read(const BYTE* bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes + offset, sizeof(T));
  return value;
}

void PutU32(BYTE* out, std::uint32_t value) { std::memcpy(out, &value, sizeof(value)); }

// A view of the caller's buffers that owns nothing, so it must not outlive the KsProperty call.
// Both `get` and `set` are false when the request is too short to hold its flags.
struct Request {
  const BYTE* property;
  ULONG propertyLength;
  BYTE* data;
  ULONG dataLength;
  ULONG* bytesReturned;
  bool get;
  bool set;
};

// The driver's answer: what it reports, and for a change to what the DSP
// keeps, how to take it back when the machine's disk does not take it (run
// under the model's lock; it leaves alone a value written again since).
struct Reply {
  HRESULT result = S_OK;
  std::function<void()> undo;  // set for a change the machine keeps
  Change change;               // what that change changed
};

// Leaves `undo` empty, which tells KsProperty that there is nothing to save and that the result is
// final.
Reply Fail(HRESULT hr) { return Reply{hr, nullptr, {}}; }

// Finds the engine by the node id at offset 24 and writes three 32-bit pin numbers. The byte count
// is set before the buffer is checked, so a caller refused for its size still learns the length to
// bring.
Reply AnswerDescriptor(const Device& adapter, const Request& request) {
  if (request.propertyLength < 32) return Fail(E_INVALIDARG);
  if (Read<ULONG>(request.property, 16) != KSPROPERTY_AUDIOENGINE_DESCRIPTOR) return Fail(E_NOTFOUND);
  if (!request.get) return Fail(kNotSupported);
  const ULONG node = Read<ULONG>(request.property, kPinOffset);
  for (const AudioEngineDesc& engine : adapter.audioEngine) {
    if (engine.node != node) continue;
    *request.bytesReturned = sizeof(KSAUDIOENGINE_DESCRIPTOR);
    if (request.dataLength == 0) return Fail(kMoreData);
    if (request.dataLength < sizeof(KSAUDIOENGINE_DESCRIPTOR) || request.data == nullptr) {
      return Fail(kInsufficientBuffer);
    }
    PutU32(request.data, engine.hostPin);
    PutU32(request.data + 4, engine.offloadPin);
    PutU32(request.data + 8, engine.loopbackPin);
    return {};
  }
  return Fail(E_NOTFOUND);
}

// The answer is two 32-bit words, the byte length of the entries and their number, then the
// entries. With two modules the size is 8 + 148 * 2 = 304, the words hold 296 and 2, and the
// entries start at 8 and 156. A pin without modules gives 8 bytes of zeros.
Reply AnswerModuleList(const Device& adapter, const PpPinDesc& pin, const Request& request) {
  if (!request.get) return Fail(kNotSupported);
  const std::size_t size = 8 + kEntryBytes * pin.modules.size();
  *request.bytesReturned = static_cast<ULONG>(size);
  // The size query: no buffer, and the full length in the byte count, with
  // the result this adapter's driver gives.
  if (request.dataLength == 0) return adapter.sizeQuery == SizeQuery::MoreData ? Fail(kMoreData) : Reply{};
  if (request.dataLength < size || request.data == nullptr) return Fail(kInsufficientBuffer);
  std::memset(request.data, 0, size);
  PutU32(request.data, static_cast<std::uint32_t>(kEntryBytes * pin.modules.size()));
  PutU32(request.data + 4, static_cast<std::uint32_t>(pin.modules.size()));
  for (std::size_t k = 0; k < pin.modules.size(); ++k) {
    BYTE* entry = request.data + 8 + kEntryBytes * k;
    PutU32(entry, pin.modules[k].type);
    std::memcpy(entry + 4, &pin.modules[k].guid, sizeof(GUID));
  }
  return {};
}

// Type and GUID must both match, and the first match wins. It reads up to byte 68, which
// AnswerModuleInterface has checked for. The pointer leads into the pin's own vector, so writes
// through it change the DSP state.
DspModuleDesc* FindModule(PpPinDesc& pin, const Request& request) {
  const auto type = Read<std::uint32_t>(request.property, kTypeOffset);
  const auto guid = Read<GUID>(request.property, kModuleOffset);
  for (DspModuleDesc& module : pin.modules) {
    if (module.type == type && IsEqualGUID(module.guid, guid)) return &module;
  }
  return nullptr;
}

Reply AnswerEnablement(DspModuleDesc& module, const Request& request) {
  if (request.dataLength < 1 || request.data == nullptr) return Fail(kInsufficientBuffer);
  *request.bytesReturned = 1;
  if (request.set) {
    // The undo holds a reference to the module and runs after the lock has been released and taken
    // again, so the module must stay where it is in its vector until then.
    const BYTE before = module.enabled;
    const BYTE after = request.data[0];
    module.enabled = after;
    return Reply{S_OK,
                 [&module, before, after] {
                   // If this call wrote 1 over 0 and another thread wrote 2 before the save
                   // failed, the value stays 2.
                   if (module.enabled == after) module.enabled = before;
                 },
                 {}};
  }
  request.data[0] = module.enabled;
  return {};
}

// In both directions the data is a 32-bit length followed by that many bytes. A read with less
// than 4 bytes of room fails before the byte count is set, so unlike the module list this property
// answers no zero-length size query.
Reply AnswerParameter(DspModuleDesc& module, const Request& request) {
  const auto parameterId = Read<std::uint32_t>(request.property, kParameterIdOffset);
  if (request.dataLength < 4 || request.data == nullptr) return Fail(kInsufficientBuffer);
  if (request.set) {
    const auto length = Read<std::uint32_t>(request.data, 0);
    // The subtraction cannot wrap, since at least 4 bytes were required above. With 10 bytes of
    // data a length of 6 passes and 7 is refused; bytes beyond a shorter length are ignored.
    if (length > kMaxBlock || length > request.dataLength - 4) return Fail(E_INVALIDARG);
    const auto found = module.parameters.find(parameterId);
    // No value means the parameter did not exist, which differs from one holding an empty block:
    // the undo erases the first and restores the second.
    std::optional<std::vector<BYTE>> before;
    if (found != module.parameters.end()) before = found->second;
    std::vector<BYTE> after(request.data + 4, request.data + 4 + length);
    module.parameters[parameterId] = after;
    *request.bytesReturned = request.dataLength;
    return Reply{S_OK, [&module, parameterId, before = std::move(before), after = std::move(after)] {
                   const auto now = module.parameters.find(parameterId);
                   if (now == module.parameters.end() || now->second != after) return;
                   if (before) {
                     now->second = *before;
                   } else {
                     module.parameters.erase(now);
                   }
                 },
                 {}};
  }
  const auto it = module.parameters.find(parameterId);
  if (it == module.parameters.end()) return Fail(E_NOTFOUND);
  const std::size_t size = 4 + it->second.size();
  *request.bytesReturned = static_cast<ULONG>(size);
  // The count already holds the full size here, so a caller with too little room can retry: a
  // 6-byte block asks for 10 bytes.
  if (request.dataLength < size) return Fail(kInsufficientBuffer);
  PutU32(request.data, static_cast<std::uint32_t>(it->second.size()));
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!it->second.empty()) std::memcpy(request.data + 4, it->second.data(), it->second.size());
  return {};
}

// The order of the checks decides which error a malformed request gets: length, pin, property id,
// longer length, module set, then module. `describe` asks for the Change record to be filled in
// after a write.
Reply AnswerModuleInterface(Device& adapter, const Request& request, bool describe) {
  if (request.propertyLength < 32) return Fail(E_INVALIDARG);
  const ULONG id = Read<ULONG>(request.property, 16);
  const ULONG pinId = Read<ULONG>(request.property, kPinOffset);
  PpPinDesc* pin = nullptr;
  for (PpPinDesc& candidate : adapter.ppPins) {
    if (candidate.pin == pinId) pin = &candidate;
  }
  if (pin == nullptr) return Fail(E_NOTFOUND);
  // Answered before the module set is checked, so the 32-byte pin header is enough. The whole
  // buffer is cleared, the version goes into its first byte, and the caller's own length is
  // reported back.
  if (id == kVersion) {
    if (!request.get) return Fail(kNotSupported);
    if (request.dataLength < 1 || request.data == nullptr) return Fail(kInsufficientBuffer);
    std::memset(request.data, 0, request.dataLength);
    request.data[0] = pin->version;
    *request.bytesReturned = request.dataLength;
    return {};
  }
  // Each minimum covers the fields read later: the set id ends at 48, the module GUID at 68 and
  // the parameter id at 72. Zero marks an unknown property id.
  const std::size_t needed = id == kModuleList ? 48 : id == kEnablement ? 69 : id == kParameter ? 73 : 0;
  if (needed == 0) return Fail(E_NOTFOUND);
  if (request.propertyLength < needed) return Fail(E_INVALIDARG);
  if (!IsEqualGUID(Read<GUID>(request.property, kSetIdOffset), kModuleSetId)) return Fail(E_NOTFOUND);
  if (id == kModuleList) return AnswerModuleList(adapter, *pin, request);
  DspModuleDesc* module = FindModule(*pin, request);
  if (module == nullptr) return Fail(E_NOTFOUND);
  if (id == kEnablement) {
    Reply reply = AnswerEnablement(*module, request);
    if (reply.undo && describe) reply.change = Change::Enable(adapter.name, pin->pin, module->type, module->guid);
    return reply;
  }
  Reply reply = AnswerParameter(*module, request);
  if (reply.undo && describe) {
    reply.change = Change::Parameter(adapter.name, pin->pin, module->type, module->guid,
                                     Read<std::uint32_t>(request.property, kParameterIdOffset));
  }
  return reply;
}

// Holds no DSP state of its own; filters on the same adapter share what its Device keeps, under
// the model's mutex.
class KsFilter final : public MachineComObject<IKsControl> {
 public:
  KsFilter(std::shared_ptr<Machine> machine, Device* adapter) : MachineComObject(std::move(machine)), adapter_(adapter) {}


  // Works in two locked stretches. The first answers the request and applies a write at once; the
  // lock is then released while the change is saved, and taken again to undo a failed save and to
  // journal. Other requests can run in between, which is why the undo compares values first.
  HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY Property, ULONG PropertyLength, void* PropertyData,
                                       ULONG DataLength, ULONG* BytesReturned) override {
    const CallOutcome call = EnterMethod("IKsControl::KsProperty");
    if (Property == nullptr || BytesReturned == nullptr) return E_POINTER;
    *BytesReturned = 0;
    // A request too short for its header is refused, but journaled like any
    // other: a test must never take a malformed request for none.
    const bool whole = PropertyLength >= sizeof(KSPROPERTY);
    Request request{reinterpret_cast<const BYTE*>(Property), PropertyLength, static_cast<BYTE*>(PropertyData),
                    DataLength, BytesReturned, whole && (Property->Flags & KSPROPERTY_TYPE_GET) != 0,
                    whole && (Property->Flags & KSPROPERTY_TYPE_SET) != 0};

    DeviceModel& model = Devices(machine());
    Reply reply;
    std::optional<KsRequest> entry;
    {
      std::lock_guard<std::mutex> lock(model.mutex);
      // Taken before the request is answered, because a read overwrites the data buffer that the
      // entry must show as it came in.
      if (model.journalOn) entry = Begin(request);
      // Injected outcomes come before the request is looked at, so they leave the DSP state alone
      // but are still journaled.
      if (call.fail) {
        reply = Fail(*call.fail);
      } else if (call.noAnswer) {
        reply = Reply{S_OK, nullptr, {}};  // a driver that succeeds and writes nothing
      } else if (!whole || request.get == request.set) {
        // Exactly one of the get and set flags must be present; both or neither is refused.
        reply = Fail(E_INVALIDARG);
      } else if (IsEqualGUID(Property->Set, KSPROPSETID_AudioEngine)) {
        reply = AnswerDescriptor(*adapter_, request);
      } else if (IsEqualGUID(Property->Set, kModuleInterfaceSet)) {
        reply = AnswerModuleInterface(*adapter_, request, machine().Listening());
      } else {
        reply = Fail(kSetNotFound);
      }
      // A write keeps its entry for later, as its result is not known until the save has been
      // tried. Such entries are therefore journaled in order of completion, not of arrival.
      if (entry && !reply.undo) Finish(model, std::move(*entry), request, reply.result);
    }
    if (!reply.undo) return reply.result;
    // A change stands only once the machine's disk holds it; the journal
    // shows the result the caller gets.
    const HRESULT saved = machine().NotifyChanged(std::move(reply.change));
    std::lock_guard<std::mutex> lock(model.mutex);
    if (FAILED(saved)) {
      reply.undo();
      reply.result = saved;
      *BytesReturned = 0;
    }
    if (entry) Finish(model, std::move(*entry), request, reply.result);
    return reply.result;
  }
  // Methods and events are refused without reading the arguments, and are neither counted, faulted
  // nor journaled.
  HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD, ULONG, void*, ULONG, ULONG*) override { return kSetNotFound; }
  HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT, ULONG, void*, ULONG, ULONG*) override { return kSetNotFound; }

 private:
  KsRequest Begin(const Request& request) const {
    KsRequest entry;
    entry.adapter = adapter_->name;
    entry.property.assign(request.property, request.property + request.propertyLength);
    entry.dataLength = request.dataLength;
    entry.dataNull = request.data == nullptr;
    if (request.data != nullptr) entry.dataIn.assign(request.data, request.data + request.dataLength);
    return entry;
  }
  // The caller holds the model's mutex. The whole data buffer is copied, including bytes the
  // answer left untouched. The sink sees the entry before it is moved into the journal, so it gets
  // even those the size limit drops.
  static void Finish(DeviceModel& model, KsRequest entry, const Request& request, HRESULT result) {
    if (request.data != nullptr) entry.dataOut.assign(request.data, request.data + request.dataLength);
    entry.bytesReturned = *request.bytesReturned;
    entry.result = result;
    if (model.journalSink) model.journalSink(entry);
    model.journal.push_back(std::move(entry));
    while (model.journal.size() > model.journalMax) model.journal.pop_front();
  }

  // Not owned: the machine reference in the base class keeps the model alive, and devices are
  // never removed from it.
  Device* adapter_;
};

}  // namespace

// The new filter starts with one reference, which HandOut drops, so a refused interface or a null
// `ppv` destroys it.
HRESULT CreateKsFilterObject(const std::shared_ptr<Machine>& machine, Device* device, REFIID riid, void** ppv) {
  return HandOut(new KsFilter(machine, device), riid, ppv);
}

}  // namespace winsim::detail
