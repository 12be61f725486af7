#include "control/ModuleOperations.h"

#include "addressing/Messages.h"
#include "control/ControlFrame.h"

namespace korvane::control {

using addressing::Compose;

namespace {

// The firmware and APO branches come with the DSP protocol and the FX
// property access; until then a resolved module cannot be reached.
unsigned char Unavailable(std::wstring& error) {
  error = L"Module control is not available in this build";
  return 0;
}

}  // namespace

unsigned char SetParameters(KorvaneImpl& impl, KorvaneLogger& logger, const std::wstring& modulePath,
                            const std::wstring& parameterId, const unsigned char*, unsigned long long,
                            std::wstring& error) {
  logger.Log(0, Compose("Korvane DLL: SetParameters() called\r\n", "modulePath=", modulePath, "\r\n",
                        "parameterId=", parameterId));
  AudioModule record;
  if (ResolveForOperation(impl, logger, modulePath, record, error) == Branch::None) return 0;
  return Unavailable(error);
}

unsigned char GetParameters(KorvaneImpl& impl, KorvaneLogger& logger, const std::wstring& modulePath,
                            const std::wstring& parameterId, unsigned char*, unsigned long long,
                            std::wstring& error) {
  logger.Log(0, Compose("Korvane DLL: GetParameters() called\r\n", "modulePath=", modulePath, "\r\n",
                        "parameterId=", parameterId));
  AudioModule record;
  if (ResolveForOperation(impl, logger, modulePath, record, error) == Branch::None) return 0;
  return Unavailable(error);
}

unsigned char SetModuleStatus(KorvaneImpl& impl, KorvaneLogger& logger, const std::wstring& modulePath,
                              unsigned char, std::wstring& error) {
  logger.Log(0, Compose("Korvane DLL: SetModuleStatus() called\r\n", "modulePath=", modulePath));
  AudioModule record;
  if (ResolveForOperation(impl, logger, modulePath, record, error) == Branch::None) return 0;
  return Unavailable(error);
}

unsigned char GetModuleStatus(KorvaneImpl& impl, KorvaneLogger& logger, const std::wstring& modulePath,
                              unsigned char&, std::wstring& error) {
  logger.Log(0, Compose("Korvane DLL: GetModuleStatus() called\r\n", "modulePath=", modulePath));
  AudioModule record;
  if (ResolveForOperation(impl, logger, modulePath, record, error) == Branch::None) return 0;
  return Unavailable(error);
}

}  // namespace korvane::control
