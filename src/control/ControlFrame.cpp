/*
 * Maps a module path to a filled record and the branch that must handle it. Branch::None is the
 * one failure answer, and only the text in `error` tells its two causes apart.
 */
#include "control/ControlFrame.h"

#include "addressing/Messages.h"

namespace korvane::control {

Branch ResolveForOperation(KorvaneImpl& impl, KorvaneLogger& logger, const std::wstring& modulePath,
                           AudioModule& record, std::wstring& error) {
  if (!ResolveWithRefresh(impl, logger, modulePath, record)) {
    error = addressing::Compose("Could not find a matching audio module for path: ", modulePath);
    return Branch::None;
  }
  switch (record.location) {
    case ModuleLocation::FW:
      return Branch::Firmware;
    case ModuleLocation::APO:
      return Branch::Apo;
    default:
      error = L"Unspecified error occured";
      return Branch::None;
  }
}

}  // namespace korvane::control
