// Driver answers of any content and length: a control interface that answers
// every request with fuzzed bytes, byte counts and results, behind the version
// check, the module list, the audio-engine descriptor and a parameter read of
// a catalogued firmware module. The library reads only within what it asked
// for, trusts no count it cannot check, reports success only for what the
// driver answered, and keeps its references balanced.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "addressing/Conversions.h"
#include "control/DspProtocol.h"
#include "control/ModuleOperations.h"
#include "facade/KorvaneImpl.h"

namespace {

using korvane::AudioModule;
using korvane::ModuleType;

// What one request received and what it was answered.
struct Exchange {
  ULONG propertyLength = 0;
  ULONG dataLength = 0;
  HRESULT result = S_OK;
  // The count the driver claims, drawn apart from `written`, so it may be larger or smaller than
  // what was really put in the buffer.
  ULONG reported = 0;
  std::vector<unsigned char> written;  // the leading bytes of the data buffer
};

// A byte count beyond this costs only memory: the library allocates what the
// driver reports, and running out is a documented outcome.
constexpr ULONG kMaxReportedBytes = 1u << 20;

// S_FALSE and 0x00000002 count as successes too, because SUCCEEDED only asks that the value is not
// negative. Code that compares with S_OK alone would therefore disagree with the checks below.
const HRESULT kResults[] = {S_OK,
                            S_FALSE,
                            0x00000002,
                            E_FAIL,
                            E_INVALIDARG,
                            static_cast<HRESULT>(0x80070490),
                            static_cast<HRESULT>(0x80070492),
                            static_cast<HRESULT>(0x800700EA),
                            static_cast<HRESULT>(0x8007007A)};

// Answers each property request from the fuzzer's input and records the exchange, so that a check
// can afterwards compare what the library returned with what it was told. It lives on the stack of
// the entry point and is never deleted through its reference count.
class FuzzedKsControl final : public IKsControl {
 public:
  explicit FuzzedKsControl(FuzzedDataProvider& input) : input_(input) {}
  ~FuzzedKsControl() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    // Both identifiers lead to the same pointer, and the caller receives a counted reference that
    // it must release.
    if (riid == korvane::platform::IidOf<IUnknown>() || riid == korvane::platform::IidOf<IKsControl>()) {
      *ppvObject = static_cast<IKsControl*>(this);
      AddRef();
      return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count starts at 1 for the stack object itself, so a release at 1 would give back a
    // reference nobody took.
    fuzz::Require(references_ > 1, "the library released a reference it did not hold");
    return --references_;
  }

  HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY Property, ULONG PropertyLength, void* PropertyData, ULONG DataLength,
                                       ULONG* BytesReturned) override {
    fuzz::Require(Property != nullptr && BytesReturned != nullptr, "a request without header or byte count");
    fuzz::Require(PropertyData != nullptr || DataLength == 0, "a data length without a buffer");
    Exchange exchange;
    exchange.propertyLength = PropertyLength;
    exchange.dataLength = DataLength;
    exchange.result = input_.PickValueInArray(kResults);
    exchange.reported = input_.ConsumeIntegralInRange<ULONG>(0, kMaxReportedBytes);
    // At most DataLength bytes are drawn, so the copy below stays inside the caller's buffer.
    // Fewer may come back once the input runs out, which leaves the rest of the buffer as the
    // library prepared it.
    exchange.written = input_.ConsumeBytes<unsigned char>(input_.ConsumeIntegralInRange<ULONG>(0, DataLength));
    if (!exchange.written.empty()) std::memcpy(PropertyData, exchange.written.data(), exchange.written.size());
    *BytesReturned = exchange.reported;
    exchanges.push_back(exchange);
    return exchange.result;
  }
  HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD, ULONG, void*, ULONG, ULONG*) override {
    // Finding does not return, so no result is needed here.
    fuzz::Finding("the library sent a method request");
  }
  HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT, ULONG, void*, ULONG, ULONG*) override {
    fuzz::Finding("the library sent an event request");
  }

  ULONG References() const { return references_; }
  // Requests in the order they arrived. Each check clears the list first, so index 0 is the first
  // request of that check.
  std::vector<Exchange> exchanges;

 private:
  FuzzedDataProvider& input_;
  ULONG references_ = 1;
};

// The byte at `offset` of what the driver wrote into a zero-filled buffer.
unsigned char ByteAt(const Exchange& exchange, std::size_t offset) {
  // Bytes the driver did not write read as zero, which also holds the library to handing over a
  // zero-filled buffer.
  return offset < exchange.written.size() ? exchange.written[offset] : 0;
}

// Puts four bytes together with the lowest first, whatever the host's byte order: 02 01 00 00
// gives 258, and so does an answer cut short after 02 01.
std::uint32_t WordAt(const Exchange& exchange, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < 4; ++k) value |= static_cast<std::uint32_t>(ByteAt(exchange, offset + k)) << (8 * k);
  return value;
}

void CheckVersion(FuzzedKsControl& driver, std::uint32_t pin) {
  driver.exchanges.clear();
  const bool supported = korvane::control::IsPpApiSupported(&driver, pin);
  fuzz::Require(
      driver.exchanges.size() == 1 && driver.exchanges[0].propertyLength == 32 && driver.exchanges[0].dataLength == 5,
      "the version check is not one 32-byte request with a 5-byte answer");
  const Exchange& answer = driver.exchanges[0];
  // The equality works both ways: a success whose first byte is 1 must be accepted, and everything
  // else refused. The reported byte count plays no part.
  fuzz::Require(supported == (SUCCEEDED(answer.result) && ByteAt(answer, 0) == 1), "the version answer misread");
}

void CheckModuleList(FuzzedKsControl& driver, std::uint32_t pin) {
  driver.exchanges.clear();
  const auto list = korvane::control::ReadModuleList(&driver, pin);
  fuzz::Require(!driver.exchanges.empty() && driver.exchanges[0].dataLength == 0, "no size query first");
  // The size query is answered by success, or by "more data" with the size
  // in the byte count, the convention Windows documents; anything else ends
  // the read there.
  const Exchange& size = driver.exchanges[0];
  const bool sized =
      SUCCEEDED(size.result) || (size.result == static_cast<HRESULT>(0x800700EA) && size.reported != 0);
  fuzz::Require(sized || driver.exchanges.size() == 1, "the list asked for after a failed size query");
  // Having no list is accepted after any answers, since the library may refuse a count that does
  // not fit. Only a list it does return is compared with the second answer.
  if (!list) return;
  fuzz::Require(driver.exchanges.size() == 2, "a module list read without its two requests");
  const Exchange& answer = driver.exchanges[1];
  fuzz::Require(sized && SUCCEEDED(answer.result), "a module list from a failed request");
  fuzz::Require(answer.dataLength == size.reported, "the module list buffer is not of the reported size");
  fuzz::Require(list->modulesSize == WordAt(answer, 0) && list->moduleCount == WordAt(answer, 4),
                "the module list header misread");
  fuzz::Require(list->entries.size() == list->moduleCount, "entries other than the count announced");
  // The header takes 8 bytes and an entry 148, so two modules need 304. The 64-bit factor keeps a
  // huge announced count from wrapping round to a small size that would pass.
  fuzz::Require(8 + 148ull * list->moduleCount <= answer.dataLength, "entries read beyond the answer");
  for (std::size_t k = 0; k < list->entries.size(); ++k) {
    // Entry 1 starts at 156, with its type at 156 to 159 and its GUID at 160 to 175.
    const std::size_t offset = 8 + 148 * k;
    fuzz::Require(list->entries[k].typeCode == WordAt(answer, offset), "a module entry's type misread");
    unsigned char guid[16];
    for (std::size_t b = 0; b < 16; ++b) guid[b] = ByteAt(answer, offset + 4 + b);
    fuzz::Require(std::memcmp(guid, &list->entries[k].moduleGuid, 16) == 0, "a module entry's GUID misread");
  }
}

void CheckOffloadPin(FuzzedKsControl& driver, std::uint32_t node) {
  driver.exchanges.clear();
  const auto pin = korvane::control::ReadOffloadPinId(&driver, node);
  fuzz::Require(
      driver.exchanges.size() == 1 && driver.exchanges[0].propertyLength == 32 && driver.exchanges[0].dataLength == 12,
      "the descriptor request is not one 32-byte request with a 12-byte answer");
  const Exchange& answer = driver.exchanges[0];
  fuzz::Require(pin.has_value() == SUCCEEDED(answer.result), "the descriptor result misread");
  // Offset 4 is the second 32-bit field of the 12-byte descriptor, nOffloadPinId.
  if (pin) fuzz::Require(*pin == WordAt(answer, 4), "the offload pin misread");
}

// No id is marked as good or bad here: whether the read succeeds or fails, the result is held to
// the rules for that outcome.
const wchar_t* const kParameterIds[] = {L"12", L"0", L"4294967295", L"-1", L"12x"};

// Catalogues one firmware module by hand, without discovery, and reads a parameter from it through
// a path built to match the record.
void CheckParameterRead(FuzzedKsControl& driver, FuzzedDataProvider& input) {
  static const ModuleType kTypes[] = {ModuleType::SFX, ModuleType::MFX, ModuleType::EFX};
  // Shares its index with kTypes, so the two arrays must keep the same order. The forms belong to
  // isWin81OrHigher being true, as set below.
  static const wchar_t* const kSubpaths[] = {L"Subpaths/Subpaths/", L"Subpaths/", L""};  // SFX, MFX, EFX on 8.1
  const std::size_t typeIndex = input.ConsumeIntegralInRange<std::size_t>(0, 2);
  AudioModule record;
  record.moduleGuid = GUID{0x5e5e0c8e, 0x0b7a, 0x4c36, {0x9a, 0x8c, 0x1f, 0x0d, 0x2e, 0x3b, 0x4a, 0x51}};
  record.location = korvane::ModuleLocation::FW;
  record.type = kTypes[typeIndex];
  record.endpoint.deviceId = L"func_01&ven_abcd&dev_1234";
  record.endpoint.endpointName = L"espeakers";
  record.ksControl = korvane::platform::ComPtr<IKsControl>(&driver);
  record.propertyPinId = input.ConsumeIntegral<std::uint32_t>();
  const std::wstring path = L"func_01&ven_abcd&dev_1234/espeakers/" + std::wstring(kSubpaths[typeIndex]) + L"Modules/" +
                            korvane::addressing::GuidToString(record.moduleGuid) + L"/X";
  const std::wstring parameterId = input.PickValueInArray(kParameterIds);
  // The host's buffer is exactly as large as it says, so that a copy past it is seen.
  const std::size_t hostSize = input.ConsumeIntegralInRange<std::size_t>(0, korvane::control::kMaxParameterBytes + 8);
  // The fill is not zero, so that a stray write of zeros would show as well.
  std::vector<unsigned char> host(hostSize, 0xA5);

  driver.exchanges.clear();
  unsigned char result = 0;
  std::wstring error = L"untouched";
  {
    // The block ends the catalogue's life before the reference count is checked.
    KorvaneImpl impl;
    impl.isWin81OrHigher = true;
    impl.modules.push_back(record);
    // Drops this function's own reference to the driver, leaving the catalogue's copy as the
    // holder.
    record = AudioModule{};
    fuzz::CountingLogger listener;
    KorvaneLogger logger;
    logger.SetInner(&listener);
    try {
      result = korvane::control::GetParameters(impl, logger, path, parameterId, host.data(), hostSize, error);
    } catch (const std::exception&) {
      fuzz::Finding("a parameter read of a catalogued module threw");
    }
  }
  fuzz::Require(driver.References() == 1, "a reference to the control interface outlived the operation");
  if (result == 0) {
    fuzz::Require(!error.empty() && error != L"untouched", "a failed parameter read without its error text");
    fuzz::Require(std::all_of(host.begin(), host.end(), [](unsigned char b) { return b == 0xA5; }),
                  "a failed parameter read wrote into the host's buffer");
    return;
  }
  fuzz::Require(error == L"untouched", "a successful parameter read changed the error text");
  fuzz::Require(driver.exchanges.size() == 1, "a parameter read without exactly one request");
  const Exchange& answer = driver.exchanges[0];
  // 64004 bytes are a 4-byte size word followed by room for 64000 bytes of parameter data.
  fuzz::Require(answer.propertyLength == 73 && answer.dataLength == 64004, "the parameter request's layout");
  fuzz::Require(SUCCEEDED(answer.result), "a parameter read reported success over a failed request");
  // The driver's size word must equal the host's size exactly. An answer with nothing written
  // reads as size 0 and so can only succeed for an empty host buffer.
  fuzz::Require(WordAt(answer, 0) == hostSize, "a parameter block of another size than the host's buffer");
  for (std::size_t i = 0; i < hostSize; ++i) {
    // Bytes the driver left unwritten must reach the host as 0, not as the 0xA5 fill.
    if (host[i] != ByteAt(answer, 4 + i)) fuzz::Finding("the parameter block handed over is not the driver's");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // The driver and the checks draw from the same provider, so the order of the calls below decides
  // which bytes each one gets. Reordering them changes what a saved input does.
  FuzzedKsControl driver(input);
  const std::uint32_t pin = input.ConsumeIntegral<std::uint32_t>();
  CheckVersion(driver, pin);
  CheckModuleList(driver, pin);
  CheckOffloadPin(driver, input.ConsumeIntegral<std::uint32_t>());
  CheckParameterRead(driver, input);
  fuzz::Require(driver.References() == 1, "references to the control interface left over");
  fuzz::RequireCleanLedger();
  return 0;
}
