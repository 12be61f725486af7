#include "korvane/Korvane.h"

#include <memory>

#include "addressing/Messages.h"
#include "control/ModuleOperations.h"
#include "discovery/AudioModulesUtils.h"
#include "facade/KorvaneImpl.h"
#include "facade/ModuleDump.h"

Korvane::Korvane() {
  auto state = std::make_unique<KorvaneImpl>();
  auto adapter = std::make_unique<KorvaneLogger>();
  impl = state.release();
  logger = adapter.release();
}

Korvane::~Korvane() {
  // The records' interface references go before COM is left.
  impl->modules.clear();
  if (impl->comInitialized) CoUninitialize();
  delete impl;
  delete logger;
}

void Korvane::SetLogger(ILogger* host) { logger->SetInner(host); }

unsigned char Korvane::Init(std::wstring& error) {
  logger->Log(0, L"Korvane DLL: Init() starting...");
  if (!impl->comInitialized) {
    logger->Log(0, L"Korvane DLL: CoInitializeEx() starting...");
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
      error = korvane::addressing::Compose("Failed to initialize COM! Result: 0x", korvane::addressing::Hex(hr));
      return 0;
    }
    logger->Log(0, L"Korvane DLL: CoInitializeEx() completed successfully.");
    impl->comInitialized = true;
  }
  impl->isWin81OrHigher = korvane::IsWindows81OrHigher();
  impl->modules = korvane::AudioModulesUtils::DiscoverAudioModules(*logger);
  korvane::DumpAudioModules(*logger, impl->modules);
  logger->Log(0, L"Korvane DLL: Init() completed successfully.");
  return 1;
}

unsigned char Korvane::SetParameters(const std::wstring& modulePath, const std::wstring& parameterId,
                                     const unsigned char* data, unsigned long long size, std::wstring& error) {
  return korvane::control::SetParameters(*impl, *logger, modulePath, parameterId, data, size, error);
}

unsigned char Korvane::GetParameters(const std::wstring& modulePath, const std::wstring& parameterId,
                                     unsigned char* data, unsigned long long size, std::wstring& error) const {
  return korvane::control::GetParameters(*impl, *logger, modulePath, parameterId, data, size, error);
}

unsigned char Korvane::SetModuleStatus(const std::wstring& modulePath, unsigned char status, std::wstring& error) {
  return korvane::control::SetModuleStatus(*impl, *logger, modulePath, status, error);
}

unsigned char Korvane::GetModuleStatus(const std::wstring& modulePath, unsigned char& status,
                                       std::wstring& error) const {
  return korvane::control::GetModuleStatus(*impl, *logger, modulePath, status, error);
}
