// The COM run time: apartments per thread, class creation from the installed
// machine, task memory, PROPVARIANT clearing and GUID text.
#include <cstdlib>
#include <new>

#include "Internal.h"

namespace winsim {
namespace {

enum class Apartment { None, Single, Multi };

// Threads that are in the multithreaded apartment now. While there is one, a
// thread that never entered COM uses that apartment too: the implicit
// multithreaded apartment of COM's documentation, and what Wine does (our
// platform probe creates an object from such a thread, with and without one).
std::atomic<int> g_mtaThreads{0};

struct ThreadApartment {
  int initCount = 0;
  Apartment kind = Apartment::None;

  // A thread that ends without balancing its initialisations leaves the MTA
  // anyway, so that one careless thread does not keep COM alive for others.
  ~ThreadApartment() {
    if (initCount > 0 && kind == Apartment::Multi) --g_mtaThreads;
  }
};

thread_local ThreadApartment t_apartment;

// Asked on every interface call (the ledger's calls outside COM): the shared
// count first, as the thread-local of a shared library costs a lookup.
bool HasComOnThisThread() { return g_mtaThreads.load() > 0 || t_apartment.initCount > 0; }

// A text that is no braced GUID is a ProgID to Windows: the class its
// registration under SOFTWARE\Classes names in its CLSID key's default value.
bool ClassOfProgId(const wchar_t* progId, GUID& clsid) {
  const std::wstring name(progId);
  if (name.empty() || name.front() == L'{' || name.find(L'\\') != std::wstring::npos) return false;
  const auto value = Installed()->GetValue(L"SOFTWARE\\Classes\\" + name + L"\\CLSID", L"");
  if (!value || value->type != REG_SZ) return false;
  std::wstring text;
  for (std::size_t i = 0; i + 1 < value->data.size(); i += 2) {
    const auto unit = static_cast<wchar_t>(value->data[i] | (value->data[i + 1] << 8));
    if (unit == L'\0') break;
    text.push_back(unit);
  }
  return detail::ParseGuid(text.c_str(), clsid);
}

// The names of the calls the ledger counts as made outside COM; the first few
// are enough to find the code that made them.
constexpr std::size_t kCallsOutsideComKept = 32;
std::mutex g_callsOutsideComMutex;
std::vector<std::string> g_callsOutsideCom;

class TestKsControlObject final : public detail::ComObject<TestKsControl> {
 public:
  HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY, ULONG, void*, ULONG, ULONG* bytesReturned) override {
    return NotAnswered(bytesReturned);
  }
  HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD, ULONG, void*, ULONG, ULONG* bytesReturned) override {
    return NotAnswered(bytesReturned);
  }
  HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT, ULONG, void*, ULONG, ULONG* bytesReturned) override {
    return NotAnswered(bytesReturned);
  }
  ULONG RefCount() const override { return CurrentRefs(); }

 private:
  static HRESULT NotAnswered(ULONG* bytesReturned) {
    if (bytesReturned != nullptr) *bytesReturned = 0;
    return E_NOTIMPL;
  }
};


}  // namespace

TestKsControl* TestKsControl::Create() { return new TestKsControlObject(); }

namespace detail {

void NoteInterfaceCall(const char* name) {
  if (HasComOnThisThread()) return;
  ++LedgerState().callsOutsideCom;
  std::lock_guard<std::mutex> lock(g_callsOutsideComMutex);
  if (g_callsOutsideCom.size() < kCallsOutsideComKept) g_callsOutsideCom.emplace_back(name);
}

void* TaskMemAlloc(std::size_t size) {
  // A zero-byte request still gets a block of its own: CoTaskMemAlloc is
  // documented to hand out a valid pointer to a zero-length item.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) ++LedgerState().coTaskMemBlocks;
  return block;
}

}  // namespace detail

int ThreadComInitCount() { return t_apartment.initCount; }

std::vector<std::string> CallsOutsideCom() {
  std::lock_guard<std::mutex> lock(g_callsOutsideComMutex);
  return g_callsOutsideCom;
}

void ClearCallsOutsideCom() {
  std::lock_guard<std::mutex> lock(g_callsOutsideComMutex);
  g_callsOutsideCom.clear();
  detail::LedgerState().callsOutsideCom = 0;
}

}  // namespace winsim

using winsim::detail::EnterCall;

extern "C" {

HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  if (const auto fault = EnterCall("CoInitializeEx"); fault && fault->kind == winsim::FaultKind::Fail) {
    return fault->code;
  }
  if (pvReserved != nullptr) return E_INVALIDARG;
  using winsim::Apartment;
  // Only the apartment bit matters here; the other flags are hints.
  const Apartment wanted = (dwCoInit & COINIT_APARTMENTTHREADED) != 0 ? Apartment::Single : Apartment::Multi;
  winsim::ThreadApartment& apartment = winsim::t_apartment;
  if (apartment.initCount == 0) {
    apartment.kind = wanted;
    apartment.initCount = 1;
    if (wanted == Apartment::Multi) ++winsim::g_mtaThreads;
    return S_OK;
  }
  if (apartment.kind != wanted) return RPC_E_CHANGED_MODE;
  ++apartment.initCount;
  return S_FALSE;
}

void WINAPI CoUninitialize() {
  winsim::ThreadApartment& apartment = winsim::t_apartment;
  if (apartment.initCount == 0) return;
  if (--apartment.initCount == 0) {
    if (apartment.kind == winsim::Apartment::Multi) --winsim::g_mtaThreads;
    apartment.kind = winsim::Apartment::None;
  }
}

HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                                LPVOID* ppv) {
  const auto fault = EnterCall("CoCreateInstance");
  if (fault && fault->kind == winsim::FaultKind::Fail) {
    if (ppv != nullptr) *ppv = nullptr;
    return fault->code;
  }
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (fault && fault->kind == winsim::FaultKind::NullResult) return S_OK;
  if (!winsim::HasComOnThisThread()) return CO_E_NOTINITIALIZED;
  if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
  // Every class a machine has is an in-process server.
  if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;

  const std::shared_ptr<winsim::Machine> machine = winsim::Installed();
  winsim::ClassFactory factory;
  {
    const winsim::Machine::State& state = machine->state();
    std::lock_guard<std::mutex> lock(state.mutex);
    const auto it = state.classes.find(rclsid);
    if (it == state.classes.end() || !it->second.registered || !it->second.factory) return REGDB_E_CLASSNOTREG;
    factory = it->second.factory;
  }
  try {
    const HRESULT hr = factory(machine, riid, ppv);
    if (FAILED(hr)) *ppv = nullptr;
    return hr;
  } catch (const std::bad_alloc&) {
    *ppv = nullptr;
    return E_OUTOFMEMORY;
  }
}

LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb) {
  // Fail and NullResult alike: this call has only its block to give.
  if (const auto fault = EnterCall("CoTaskMemAlloc");
      fault && (fault->kind == winsim::FaultKind::Fail || fault->kind == winsim::FaultKind::NullResult)) {
    return nullptr;
  }
  return winsim::detail::TaskMemAlloc(cb);
}

void WINAPI CoTaskMemFree(LPVOID pv) {
  if (pv == nullptr) return;
  std::free(pv);
  --winsim::detail::LedgerState().coTaskMemBlocks;
}

HRESULT WINAPI PropVariantClear(PROPVARIANT* pvar) {
  // Nothing to clear is no fault (as Wine answers; our platform probe).
  if (pvar == nullptr) return S_OK;
  switch (pvar->vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_BOOL:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
      break;
    case VT_LPWSTR:
      CoTaskMemFree(pvar->pwszVal);
      break;
    case VT_LPSTR:
      CoTaskMemFree(pvar->pszVal);
      break;
    case VT_BLOB:
      CoTaskMemFree(pvar->blob.pBlobData);
      break;
    case VT_CLSID:
      CoTaskMemFree(pvar->puuid);
      break;
    default:
      // Nothing in winsim makes other kinds (a BSTR needs its own allocator),
      // so whatever holds one was not made here: it is refused as a type
      // not known, with the code Windows documents, and emptied, as Wine
      // does (measured by our platform probe).
      PropVariantInit(pvar);
      return STG_E_INVALIDPARAMETER;
  }
  PropVariantInit(pvar);
  return S_OK;
}

HRESULT WINAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
  const auto fault = EnterCall("CLSIDFromString");
  if (fault && fault->kind == winsim::FaultKind::Fail) return fault->code;
  if (lpsz == nullptr || pclsid == nullptr) return E_INVALIDARG;
  if (fault && fault->kind == winsim::FaultKind::NullResult) {
    *pclsid = GUID{};
    return S_OK;
  }
  if (!winsim::detail::ParseGuid(lpsz, *pclsid) && !winsim::ClassOfProgId(lpsz, *pclsid)) {
    *pclsid = GUID{};
    return CO_E_CLASSSTRING;
  }
  return S_OK;
}

HRESULT WINAPI StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
  const auto fault = EnterCall("StringFromCLSID");
  if (fault && fault->kind == winsim::FaultKind::Fail) {
    if (lplpsz != nullptr) *lplpsz = nullptr;
    return fault->code;
  }
  if (lplpsz == nullptr) return E_INVALIDARG;
  *lplpsz = nullptr;
  if (fault && fault->kind == winsim::FaultKind::NullResult) return S_OK;
  try {
    *lplpsz = winsim::detail::TaskMemString(winsim::detail::GuidText(rclsid));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return *lplpsz == nullptr ? E_OUTOFMEMORY : S_OK;
}

}  // extern "C"
