// The control path: each exported operation on a module that resolves
// against the stored catalogue, beside the raw platform request a host would
// make without the library (same request, same simulated adapter or store).
#include <benchmark/benchmark.h>

#include <array>
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <memory>
#include <vector>

#include "BenchMachines.h"
#include "korvane/Korvane.h"
#include "korvane/korvane_c.h"
#include "unicode/Unicode.h"
#include "winsdk/PolicyConfig.h"
#include "winsim/DemoMachines.h"
#include "winsim/Machine.h"

namespace {

using korvane::winsdk::IPolicyConfig;

// Discards each message, so a run with a logger times the library's handing over of messages
// without any output cost.
class SilentHost final : public ILogger {
 public:
  void Log(unsigned char, const std::wstring&) override {}
};

// One machine and one initialised library per benchmark run.
class Session {
 public:
  // The machine is installed before Init, which therefore runs against it, and the logger is set
  // before Init too, so it is in place during initialisation.
  Session(const bench::Shape& shape, bool withLogger) : machine_(bench::BuildMachine(shape)) {
    winsim::Install(machine_);
    if (withLogger) korvane_.SetLogger(&host_);
    std::wstring error;
    if (korvane_.Init(error) != 1) throw std::runtime_error("Init failed");
  }
  // This body runs before the members are destroyed. machine_ still holds the old machine then, so
  // it outlives korvane_ even though an empty one has been installed.
  ~Session() { winsim::Install(std::make_shared<winsim::Machine>()); }
  Korvane& korvane() { return korvane_; }

 private:
  std::shared_ptr<winsim::Machine> machine_;
  SilentHost host_;
  // Declared after host_ and therefore destroyed before it: the library holds a pointer to host_
  // when a logger is set.
  Korvane korvane_;
};

// The module under test has index records - 1, the last one BuildMachine adds to the pin. records
// must be at least 1, or that index wraps around.
bench::Shape FwTargetLast(unsigned records) { return bench::Shape{1, records, {}}; }
// The APO counts as one record, so 100 records are 99 firmware modules and the APO in slot 6,
// which is the slot ApoPath names. With 1 record there are no firmware modules at all.
bench::Shape ApoTargetLast(unsigned records) { return bench::Shape{1, records - 1, {6}}; }

void FwSet(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto records = static_cast<unsigned>(state.range(1));
  // Session and path are set up outside the loop, so neither building the machine nor Init is
  // timed.
  Session session(FwTargetLast(records), state.range(2) != 0);
  const std::wstring path = bench::FwPath(0, records - 1);
  const std::vector<unsigned char> block(size, 0x42);
  std::wstring error;
  for (auto _ : state) {
    if (session.korvane().SetParameters(path, L"1", block.data(), block.size(), error) != 1) state.SkipWithError("set");
  }
}

void FwGet(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto records = static_cast<unsigned>(state.range(1));
  Session session(FwTargetLast(records), state.range(2) != 0);
  const std::wstring path = bench::FwPath(0, records - 1);
  std::vector<unsigned char> block(size, 0x42);
  std::wstring error;
  // BuildMachine gives parameter 1 only 16 bytes. Writing a block first makes the value as long as
  // the reads below ask for, which matters for the 64000-byte runs.
  session.korvane().SetParameters(path, L"1", block.data(), block.size(), error);
  for (auto _ : state) {
    if (session.korvane().GetParameters(path, L"1", block.data(), block.size(), error) != 1) state.SkipWithError("get");
  }
}

void FwStatus(benchmark::State& state) {
  const auto records = static_cast<unsigned>(state.range(0));
  Session session(FwTargetLast(records), state.range(1) != 0);
  const std::wstring path = bench::FwPath(0, records - 1);
  std::wstring error;
  unsigned char status = 0;
  // One iteration is a write and a read, so the reported time is that of both calls together.
  for (auto _ : state) {
    session.korvane().SetModuleStatus(path, 1, error);
    session.korvane().GetModuleStatus(path, status, error);
  }
}

// The textual form of the property key that RawApoSet and RawApoGet build as a GUID and the number
// 12. Change all three together, or the two sides stop using the same property.
const std::wstring kApoParameter = L"{6c4d2e1f-0a9b-4c8d-9e7f-1a2b3c4d5e6f},12";

void ApoSet(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto records = static_cast<unsigned>(state.range(1));
  Session session(ApoTargetLast(records), state.range(2) != 0);
  const std::wstring path = bench::ApoPath(0);
  const std::vector<unsigned char> block(size, 0x42);
  std::wstring error;
  for (auto _ : state) {
    if (session.korvane().SetParameters(path, kApoParameter, block.data(), block.size(), error) != 1) {
      state.SkipWithError("set");
    }
  }
}

void ApoGet(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto records = static_cast<unsigned>(state.range(1));
  Session session(ApoTargetLast(records), state.range(2) != 0);
  const std::wstring path = bench::ApoPath(0);
  std::vector<unsigned char> block(size, 0x42);
  std::wstring error;
  // The generated machine has no value under this parameter, so one is written before the timed
  // reads.
  session.korvane().SetParameters(path, kApoParameter, block.data(), block.size(), error);
  for (auto _ : state) {
    if (session.korvane().GetParameters(path, kApoParameter, block.data(), block.size(), error) != 1) {
      state.SkipWithError("get");
    }
  }
}

void ApoStatus(benchmark::State& state) {
  const auto records = static_cast<unsigned>(state.range(0));
  Session session(ApoTargetLast(records), state.range(1) != 0);
  const std::wstring path = bench::ApoPath(0);
  std::wstring error;
  unsigned char status = 0;
  // As in FwStatus, the time covers a pair of calls. RawApoStatus pairs its calls the same way, so
  // the two can be compared directly.
  for (auto _ : state) {
    session.korvane().SetModuleStatus(path, 1, error);
    session.korvane().GetModuleStatus(path, status, error);
  }
}

// ---- The C interface ---------------------------------------------------------

// One machine and one initialised handle of the C interface per run.
class CSession {
 public:
  explicit CSession(std::shared_ptr<winsim::Machine> machine) : machine_(std::move(machine)) {
    winsim::Install(machine_);
    handle_ = korvane_create();
    // Starts as an empty text because korvane_init is not called when the handle is null, and the
    // exception below still reads the buffer.
    char error[256] = "";
    if (handle_ == nullptr || korvane_init(handle_, error, sizeof error, nullptr) != KORVANE_OK) {
      throw std::runtime_error(std::string("korvane_init failed: ") + error);
    }
  }
  ~CSession() {
    // The handle goes first, while the machine it was initialised on is still installed.
    korvane_destroy(handle_);
    winsim::Install(std::make_shared<winsim::Machine>());
  }
  // The session owns its handle; a copy would destroy the same handle a second time.
  CSession(const CSession&) = delete;
  CSession& operator=(const CSession&) = delete;

  // A block written through the C interface, as a host of it writes one.
  void Set(benchmark::State& state, const std::string& path, const char* parameter, std::size_t size) {
    const std::vector<uint8_t> block(size, 0x42);
    char error[256];
    for (auto _ : state) {
      if (korvane_set_parameters(handle_, path.c_str(), parameter, block.data(), block.size(), error, sizeof error,
                                 nullptr) != KORVANE_OK) {
        state.SkipWithError(error);
        // A range-based benchmark loop does not end by itself after SkipWithError, so it has to be
        // left explicitly.
        break;
      }
    }
  }

 private:
  std::shared_ptr<winsim::Machine> machine_;
  korvane_handle* handle_ = nullptr;
};

// Beside FwSet: the same machine, module and block, no logger; the UTF-8
// conversion of the path and the identifier is the extra work.
void CFwSet(benchmark::State& state) {
  const auto records = static_cast<unsigned>(state.range(1));
  CSession session(bench::BuildMachine(FwTargetLast(records)));
  // The path is converted once, before Set starts its loop. What is timed is the conversion the
  // library does inside each call.
  session.Set(state, unicode::ToUtf8(bench::FwPath(0, records - 1)), "1", static_cast<std::size_t>(state.range(0)));
}

// The call bench/run times from Python too, on the demo laptop's machine file:
// the same machine built in code.
void CDemoSet(benchmark::State& state) {
  CSession session(winsim::BuildDemoLaptop());
  session.Set(state, "func_01&ven_abcd&dev_1234/espeakers/Subpaths/Subpaths/Modules/{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}/SFX",
              "12", static_cast<std::size_t>(state.range(0)));
}

// ---- The raw requests -------------------------------------------------------

constexpr GUID kModuleInterfaceSet{0xbae9ce37, 0xaa99, 0x4bc7, {0x9b, 0xdf, 0x4c, 0xbf, 0x3d, 0x23, 0xe1, 0xb9}};
constexpr GUID kModuleSetId{0xc18e2f7e, 0x933d, 0x4965, {0xb7, 0xd1, 0x1e, 0xef, 0x22, 0x8d, 0x2a, 0xf3}};

// The 73-byte parameter request or the 69-byte enable request, as a host builds it by hand.
std::array<unsigned char, 73> ModuleRequest(ULONG id, ULONG flags, ULONG pin, ULONG type, const GUID& module,
                                            ULONG parameterId) {
  // The array starts zeroed, and bytes 28 to 31, between the pin and the second GUID, stay that
  // way. Fields are copied to fixed offsets because the layout has no tail padding: a plain struct
  // ending in the single byte at 72 would be rounded up to 76 bytes.
  std::array<unsigned char, 73> bytes{};
  std::memcpy(&bytes[0], &kModuleInterfaceSet, 16);
  std::memcpy(&bytes[16], &id, 4);
  std::memcpy(&bytes[20], &flags, 4);
  std::memcpy(&bytes[24], &pin, 4);
  std::memcpy(&bytes[32], &kModuleSetId, 16);
  std::memcpy(&bytes[48], &type, 4);
  std::memcpy(&bytes[52], &module, 16);
  // Only id 3 carries a parameter id, at bytes 68 to 71, which moves the final byte to 72 and
  // makes 73 bytes. Otherwise the final byte is at 68, and the caller must pass 69 as the length,
  // not the array's size.
  if (id == 3) {
    std::memcpy(&bytes[68], &parameterId, 4);
    bytes[72] = 1;
  } else {
    bytes[68] = 1;
  }
  return bytes;
}

// Takes the pointer by reference and clears it, so a second Drop of the same pointer does nothing.
template <class T>
void Drop(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

// The adapter's control interface and the policy object, as a host holds them,
// on the very machine the library's case runs on: the simulated driver's own
// work (finding the module among its pin's modules) is then the same on both
// sides, and the ratio shows the library's cost alone.
class RawSession {
 public:
  explicit RawSession(const bench::Shape& shape) : machine_(bench::BuildMachine(shape)) {
    // Installed before any platform call, so that the enumerator, the device and the policy object
    // all come from this machine.
    winsim::Install(machine_);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IMMDeviceEnumerator* enumerator = nullptr;
    CoCreateInstance(winsim::UuidOf<MMDeviceEnumerator>::value, nullptr, CLSCTX_ALL,
                     winsim::UuidOf<IMMDeviceEnumerator>::value, reinterpret_cast<void**>(&enumerator));
    IMMDevice* device = nullptr;
    // The control interface is activated on the adapter, not on the endpoint, so the id is
    // AdapterId. The policy calls further down take EndpointId instead.
    enumerator->GetDevice(bench::AdapterId(0).c_str(), &device);
    device->Activate(winsim::UuidOf<IKsControl>::value, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&ks));
    // Only ks and policy are needed afterwards; the two objects that led to ks are released here.
    Drop(device);
    Drop(enumerator);
    CoCreateInstance(korvane::winsdk::CLSID_PolicyConfig, nullptr, CLSCTX_ALL, korvane::winsdk::IID_IPolicyConfig,
                     reinterpret_cast<void**>(&policy));
  }
  ~RawSession() {
    // Both interfaces must be released before CoUninitialize, which ends the COM use begun in the
    // constructor.
    Drop(ks);
    Drop(policy);
    CoUninitialize();
    winsim::Install(std::make_shared<winsim::Machine>());
  }

  IKsControl* ks = nullptr;
  IPolicyConfig* policy = nullptr;

 private:
  std::shared_ptr<winsim::Machine> machine_;
};

void RawFwSet(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto records = static_cast<unsigned>(state.range(1));
  RawSession raw(FwTargetLast(records));
  const std::vector<unsigned char> block(size, 0x42);
  const GUID module = bench::FwModuleGuid(0, records - 1);
  for (auto _ : state) {
    // Pin 1, type 0 and parameter 1 are the values BuildMachine gives its modules; with others the
    // request would not address the module under test.
    auto request = ModuleRequest(3, KSPROPERTY_TYPE_SET, 1, 0, module, 1);
    // Room for a 4-byte length and the largest block, 64000 bytes. make_unique zeroes all 64004
    // bytes in each iteration, so this cost is part of the time even for a 16-byte block.
    auto buffer = std::make_unique<std::array<unsigned char, 64004>>();
    const auto length = static_cast<std::uint32_t>(block.size());
    // The length comes first and the data follows at offset 4: a 16-byte block fills bytes 0 to
    // 19, and the rest stays zero.
    std::memcpy(buffer->data(), &length, 4);
    std::memcpy(buffer->data() + 4, block.data(), block.size());
    ULONG returned = 0;
    raw.ks->KsProperty(reinterpret_cast<PKSPROPERTY>(request.data()), 73, buffer->data(), 64004, &returned);
  }
}

void RawFwGet(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto records = static_cast<unsigned>(state.range(1));
  RawSession raw(FwTargetLast(records));
  std::vector<unsigned char> block(size, 0x42);
  const GUID module = bench::FwModuleGuid(0, records - 1);
  {
    // Sets the parameter's length once before timing. Only the length is copied in, so the stored
    // data are zeros; the reads depend on the size, not on the content.
    auto request = ModuleRequest(3, KSPROPERTY_TYPE_SET, 1, 0, module, 1);
    auto buffer = std::make_unique<std::array<unsigned char, 64004>>();
    const auto length = static_cast<std::uint32_t>(block.size());
    std::memcpy(buffer->data(), &length, 4);
    ULONG returned = 0;
    raw.ks->KsProperty(reinterpret_cast<PKSPROPERTY>(request.data()), 73, buffer->data(), 64004, &returned);
  }
  for (auto _ : state) {
    auto request = ModuleRequest(3, KSPROPERTY_TYPE_GET, 1, 0, module, 1);
    auto buffer = std::make_unique<std::array<unsigned char, 64004>>();
    ULONG returned = 0;
    raw.ks->KsProperty(reinterpret_cast<PKSPROPERTY>(request.data()), 73, buffer->data(), 64004, &returned);
    // Skips the 4-byte length. The copy takes the size asked for, not the length returned, and
    // stays inside the buffer as long as size is at most 64000.
    std::memcpy(block.data(), buffer->data() + 4, block.size());
  }
}

void RawFwStatus(benchmark::State& state) {
  const auto records = static_cast<unsigned>(state.range(0));
  RawSession raw(FwTargetLast(records));
  const GUID module = bench::FwModuleGuid(0, records - 1);
  for (auto _ : state) {
    // Id 2 selects the short form of the request, hence the length 69 in both calls and a single
    // status byte as the data.
    auto set = ModuleRequest(2, KSPROPERTY_TYPE_SET, 1, 0, module, 0);
    unsigned char status = 1;
    ULONG returned = 0;
    raw.ks->KsProperty(reinterpret_cast<PKSPROPERTY>(set.data()), 69, &status, 1, &returned);
    auto get = ModuleRequest(2, KSPROPERTY_TYPE_GET, 1, 0, module, 0);
    raw.ks->KsProperty(reinterpret_cast<PKSPROPERTY>(get.data()), 69, &status, 1, &returned);
  }
}

PROPERTYKEY Key(const GUID& set, DWORD pid) { return PROPERTYKEY{set, pid}; }

void RawApoSet(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  RawSession raw(ApoTargetLast(static_cast<unsigned>(state.range(1))));
  const std::vector<unsigned char> block(size, 0x42);
  const std::wstring id = bench::EndpointId(0);
  // The same key as kApoParameter, so this run and ApoSet write the same property.
  PROPERTYKEY key = Key(GUID{0x6c4d2e1f, 0x0a9b, 0x4c8d, {0x9e, 0x7f, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f}}, 12);
  for (auto _ : state) {
    PROPVARIANT value{};
    value.vt = VT_BLOB;
    value.blob.cbSize = static_cast<ULONG>(block.size());
    // PROPVARIANT wants a pointer to writable data and block is const, so each iteration copies
    // it. The vector keeps ownership and must outlive the call; PropVariantClear must not be used
    // on value, since it would free memory the vector owns.
    std::vector<unsigned char> copy(block);
    value.blob.pBlobData = copy.data();
    raw.policy->SetPropertyValue(id.c_str(), TRUE, &key, &value);
  }
}

void RawApoGet(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  RawSession raw(ApoTargetLast(static_cast<unsigned>(state.range(1))));
  std::vector<unsigned char> block(size, 0x42);
  const std::wstring id = bench::EndpointId(0);
  PROPERTYKEY key = Key(GUID{0x6c4d2e1f, 0x0a9b, 0x4c8d, {0x9e, 0x7f, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f}}, 12);
  PROPVARIANT value{};
  value.vt = VT_BLOB;
  value.blob.cbSize = static_cast<ULONG>(block.size());
  // Lends the vector's memory for this one write, so value is not cleared here either. The loop
  // later reuses block as the destination of its reads.
  value.blob.pBlobData = block.data();
  raw.policy->SetPropertyValue(id.c_str(), TRUE, &key, &value);
  for (auto _ : state) {
    PROPVARIANT read{};
    raw.policy->GetPropertyValue(id.c_str(), TRUE, &key, &read);
    // Copies the smaller of the two sizes, so a stored blob of another length neither overruns
    // block nor is read past its end.
    if (read.vt == VT_BLOB) std::memcpy(block.data(), read.blob.pBlobData, std::min<std::size_t>(size, read.blob.cbSize));
    // Frees the blob that the read returned. Without it, each iteration of the larger case would
    // leak 64000 bytes.
    PropVariantClear(&read);
  }
}

void RawApoStatus(benchmark::State& state) {
  RawSession raw(ApoTargetLast(static_cast<unsigned>(state.range(0))));
  const std::wstring id = bench::EndpointId(0);
  // The key's GUID is that of the APO in slot 6, the one ApoTargetLast puts on the machine and
  // ApoPath names.
  PROPERTYKEY key = Key(bench::ApoGuid(0, 6), 6);
  for (auto _ : state) {
    PROPVARIANT value{};
    // The status travels as a 32-bit number here, whereas the firmware request uses one byte.
    value.vt = VT_UI4;
    value.ulVal = 1;
    raw.policy->SetPropertyValue(id.c_str(), TRUE, &key, &value);
    PROPVARIANT read{};
    raw.policy->GetPropertyValue(id.c_str(), TRUE, &key, &read);
    PropVariantClear(&read);
  }
}

}  // namespace

// Arguments: block size, catalogue records, logger (0 none, 1 one that keeps nothing).
BENCHMARK(FwSet)->ArgsProduct({{16, 64000}, {1, 100, 1000}, {0, 1}});
// CFwSet reads only the first two arguments. The third gives the run the suffix 16/100/0, the same
// as the FwSet run to compare it with.
BENCHMARK(CFwSet)->Args({16, 100, 0});
BENCHMARK(CDemoSet)->Arg(16);
// ArgsProduct runs every combination: two sizes, three catalogue sizes and two logger settings
// make 12 runs.
BENCHMARK(FwGet)->ArgsProduct({{16, 64000}, {1, 100, 1000}, {0, 1}});
// The raw requests: block size, and the catalogue size whose machine they run on.
BENCHMARK(RawFwSet)->ArgsProduct({{16, 64000}, {1, 100, 1000}});
BENCHMARK(RawFwGet)->ArgsProduct({{16, 64000}, {1, 100, 1000}});
BENCHMARK(ApoSet)->ArgsProduct({{16, 64000}, {1, 100, 1000}, {0, 1}});
BENCHMARK(ApoGet)->ArgsProduct({{16, 64000}, {1, 100, 1000}, {0, 1}});
// Without a logger argument there are 6 runs; compare each with the ApoSet run whose last argument
// is 0.
BENCHMARK(RawApoSet)->ArgsProduct({{16, 64000}, {1, 100, 1000}});
BENCHMARK(RawApoGet)->ArgsProduct({{16, 64000}, {1, 100, 1000}});
// Arguments: catalogue records, logger.
BENCHMARK(FwStatus)->ArgsProduct({{1, 100, 1000}, {0, 1}});
BENCHMARK(ApoStatus)->ArgsProduct({{1, 100, 1000}, {0, 1}});
// Compare with the FwStatus runs of the same record count and logger 0.
BENCHMARK(RawFwStatus)->Arg(1)->Arg(100)->Arg(1000);
BENCHMARK(RawApoStatus)->Arg(1)->Arg(100)->Arg(1000);
