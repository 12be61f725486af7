// The bodies of the four control operations of the exported class.
#pragma once

#include <string>
#include <vector>

#include "facade/KorvaneImpl.h"

namespace korvane::control {

unsigned char SetParameters(KorvaneImpl& impl, KorvaneLogger& logger, const std::wstring& modulePath,
                            const std::wstring& parameterId, const unsigned char* data, unsigned long long size,
                            std::wstring& error);
unsigned char GetParameters(KorvaneImpl& impl, KorvaneLogger& logger, const std::wstring& modulePath,
                            const std::wstring& parameterId, unsigned char* data, unsigned long long size,
                            std::wstring& error);
// A block read at the size the module holds, for a host that does not know
// it: GetParameters' frame and failure texts, the call logged as
// ReadParameters. `block` changes only on success.
unsigned char ReadParameters(KorvaneImpl& impl, KorvaneLogger& logger, const std::wstring& modulePath,
                             const std::wstring& parameterId, std::vector<unsigned char>& block, std::wstring& error);
unsigned char SetModuleStatus(KorvaneImpl& impl, KorvaneLogger& logger, const std::wstring& modulePath,
                              unsigned char status, std::wstring& error);
unsigned char GetModuleStatus(KorvaneImpl& impl, KorvaneLogger& logger, const std::wstring& modulePath,
                              unsigned char& status, std::wstring& error);

// The parameter identifier of an APO module: GUID text, ',', then digits only
// (none at all passes here and is refused when the key is read). The number of
// a firmware module is read by addressing::ParseParameterId.
bool IsApoParameterIdValid(const std::wstring& text);
// True for the empty text.
bool IsAllDigits(const std::wstring& text);

}  // namespace korvane::control
