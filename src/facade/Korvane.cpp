#include "korvane/Korvane.h"

#include <memory>
#include <stdexcept>

#include "addressing/Messages.h"
#include "control/ModuleOperations.h"
#include "discovery/AudioModulesUtils.h"
#include "facade/KorvaneAccess.h"
#include "facade/KorvaneImpl.h"
#include "facade/ModuleDump.h"

namespace {

// A call made from inside the logger finds the object in the middle of the
// call that logs: it is refused whole, nothing of the object changes.
constexpr const wchar_t* kCallFromLogger = L"Korvane DLL: a call from inside the logger is not allowed";
// A call whose wait for the object would never end: the thread inside a call
// of the object waits, itself or through other objects' calls, for this one.
constexpr const char* kCallWouldDeadlock =
    "Korvane DLL: a call that would wait for ever is not allowed (the thread inside a call of this object waits "
    "for this thread)";

// The text of a call that did not enter the object.
std::wstring RefusalText(korvane::CallGate::Entry entry) {
  return entry == korvane::CallGate::Entry::Nested ? std::wstring(kCallFromLogger)
                                                   : korvane::addressing::Compose(kCallWouldDeadlock);
}

unsigned char RefuseCall(const korvane::CallScope& call, std::wstring& error) {
  error = RefusalText(call.Entry());
  return 0;
}

}  // namespace

Korvane::Korvane() {
  auto state = std::make_unique<KorvaneImpl>();
  auto adapter = std::make_unique<KorvaneLogger>();
  impl = state.release();
  logger = adapter.release();
}

Korvane::~Korvane() {
  // The records' interface references go before COM is left.
  impl->modules.clear();
  // COM is left only on the thread that entered it: elsewhere CoUninitialize
  // would take the destroying thread's own apartment from its host.
  if (impl->comInitialized && impl->comThread == korvane::CurrentThreadSerial()) CoUninitialize();
  delete impl;
  delete logger;
}

void Korvane::SetLogger(ILogger* host) noexcept {
  // Waits for another thread's call, so that the logger it replaces hears
  // nothing more. From inside the logger the thread holds the object
  // already; where the wait would never end, or the system refuses it, the
  // logger is set at once all the same: the call in progress, which waits
  // for this thread, logs to the new logger next, as after a change from
  // inside its own logger.
  try {
    const korvane::CallScope call(*impl);
    logger->SetInner(host);
    return;
  } catch (...) {
  }
  logger->SetInner(host);
}

unsigned char Korvane::Init(std::wstring& error) {
  const korvane::CallScope call(*impl);
  if (!call.Entered()) return RefuseCall(call, error);
  logger->Log(0, L"Korvane DLL: Init() starting...");
  if (!impl->comInitialized) {
    logger->Log(0, L"Korvane DLL: CoInitializeEx() starting...");
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
      error = korvane::addressing::Compose("Failed to initialize COM! Result: 0x", korvane::addressing::Hex(hr));
      return 0;
    }
    // Recorded before the message: a logger that throws must not leave COM
    // entered with nobody to leave it.
    impl->comInitialized = true;
    impl->comThread = korvane::CurrentThreadSerial();
    logger->Log(0, L"Korvane DLL: CoInitializeEx() completed successfully.");
  }
  impl->isWin81OrHigher = korvane::IsWindows81OrHigher();
  impl->modules = korvane::AudioModulesUtils::DiscoverAudioModules(*logger);
  korvane::DumpAudioModules(*logger, impl->modules);
  logger->Log(0, L"Korvane DLL: Init() completed successfully.");
  return 1;
}

unsigned char Korvane::SetParameters(const std::wstring& modulePath, const std::wstring& parameterId,
                                     const unsigned char* data, unsigned long long size, std::wstring& error) {
  const korvane::CallScope call(*impl);
  if (!call.Entered()) return RefuseCall(call, error);
  return korvane::control::SetParameters(*impl, *logger, modulePath, parameterId, data, size, error);
}

unsigned char Korvane::GetParameters(const std::wstring& modulePath, const std::wstring& parameterId,
                                     unsigned char* data, unsigned long long size, std::wstring& error) const {
  const korvane::CallScope call(*impl);
  if (!call.Entered()) return RefuseCall(call, error);
  return korvane::control::GetParameters(*impl, *logger, modulePath, parameterId, data, size, error);
}

unsigned char Korvane::SetModuleStatus(const std::wstring& modulePath, unsigned char status, std::wstring& error) {
  const korvane::CallScope call(*impl);
  if (!call.Entered()) return RefuseCall(call, error);
  return korvane::control::SetModuleStatus(*impl, *logger, modulePath, status, error);
}

unsigned char Korvane::GetModuleStatus(const std::wstring& modulePath, unsigned char& status,
                                       std::wstring& error) const {
  const korvane::CallScope call(*impl);
  if (!call.Entered()) return RefuseCall(call, error);
  return korvane::control::GetModuleStatus(*impl, *logger, modulePath, status, error);
}

void KorvaneAccess::ReadCatalogue(
    const Korvane& korvane, const std::function<void(bool isWin81OrHigher, const korvane::ModuleCatalogue&)>& read) {
  // From inside the logger the running call holds the object; its catalogue
  // is only read, and is whole between the running call's steps.
  const korvane::CallScope call(*korvane.impl);
  if (call.Entry() == korvane::CallGate::Entry::WouldDeadlock) {
    throw std::runtime_error(korvane::addressing::ComposeNarrow(kCallWouldDeadlock));
  }
  read(korvane.impl->isWin81OrHigher, korvane.impl->modules);
}

unsigned char KorvaneAccess::ReadParameters(const Korvane& korvane, const std::wstring& modulePath,
                                            const std::wstring& parameterId, std::vector<unsigned char>& block,
                                            std::wstring& error) {
  const korvane::CallScope call(*korvane.impl);
  if (!call.Entered()) return RefuseCall(call, error);
  return korvane::control::ReadParameters(*korvane.impl, *korvane.logger, modulePath, parameterId, block, error);
}
