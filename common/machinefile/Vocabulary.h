// The words a machine file uses for the machine's enumerations, each table
// read both ways: a name to its value when a file is read, a value to its
// name when one is written. Values are Windows' own numbers where Windows
// has them (device states, data flows, connector types), so that a program
// that reads a real machine names what the platform hands it directly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "machinefile/Fields.h"

namespace machinefile {

template <class T>
struct Word {
  std::string_view name;
  T value;
};

template <class T, std::size_t N>
using Words = std::array<Word<T>, N>;

// The value a name stands for; nothing for a name not in the table.
template <class T, std::size_t N>
constexpr std::optional<T> ValueOf(const Words<T, N>& words, std::string_view name) {
  for (const Word<T>& word : words) {
    if (word.name == name) return word.value;
  }
  return std::nullopt;
}

// The name of a value; nothing for a value not in the table.
template <class T, std::size_t N>
constexpr std::optional<std::string_view> NameOf(const Words<T, N>& words, T value) {
  for (const Word<T>& word : words) {
    if (word.value == value) return word.name;
  }
  return std::nullopt;
}

// "a, b, c", for a message that lists what may be written.
template <class T, std::size_t N>
std::string NameList(const Words<T, N>& words) {
  std::string list;
  for (const Word<T>& word : words) {
    if (!list.empty()) list += ", ";
    list += word.name;
  }
  return list;
}

// The mark the snapshot tool puts first in the files it writes, and the
// fields of a machine file's top level, the mark first.
inline constexpr std::string_view kSnapshotMark = field::kSnapshot;
inline constexpr std::array<std::string_view, 9> kTopLevelFields{
    kSnapshotMark,    field::kWindows,   field::kHost,     field::kClasses, field::kAllowCycles,
    field::kAdapters, field::kEndpoints, field::kRegistry, field::kFailures};

// An endpoint's state, by its DEVICE_STATE_* bit.
inline constexpr std::uint32_t kStateActive = 0x1;
inline constexpr Words<std::uint32_t, 4> kEndpointStates{{
    {"active", kStateActive},
    {"disabled", 0x2},
    {"notpresent", 0x4},
    {"unplugged", 0x8},
}};

// An endpoint's data flow, by its EDataFlow number.
inline constexpr std::uint32_t kFlowRender = 0;
inline constexpr std::uint32_t kFlowCapture = 1;
inline constexpr Words<std::uint32_t, 2> kFlows{{{"render", kFlowRender}, {"capture", kFlowCapture}}};

// A connector's type, by its ConnectorType number.
inline constexpr std::uint32_t kConnectorUnknown = 0;
inline constexpr std::uint32_t kConnectorPhysicalExternal = 2;
inline constexpr Words<std::uint32_t, 6> kConnectorTypes{{
    {"Unknown_Connector", kConnectorUnknown},
    {"Physical_Internal", 1},
    {"Physical_External", kConnectorPhysicalExternal},
    {"Software_IO", 3},
    {"Software_Fixed", 4},
    {"Network", 5},
}};

// What a reader takes for an enumerated member a file leaves out: an
// endpoint renders, is active and meets its adapter through an external
// connector; an adapter's connector of no stated type is of unknown type.
inline constexpr std::uint32_t kDefaultFlow = kFlowRender;
inline constexpr std::uint32_t kDefaultState = kStateActive;
inline constexpr std::uint32_t kDefaultEndpointConnectorType = kConnectorPhysicalExternal;
inline constexpr std::uint32_t kDefaultAdapterConnectorType = kConnectorUnknown;

// Which selector interface a subunit answers.
enum class SelectorKind { Input, Output };
inline constexpr Words<SelectorKind, 2> kSelectorKinds{
    {{"input", SelectorKind::Input}, {"output", SelectorKind::Output}}};

// How an adapter's driver answers the module-list size query.
enum class SizeQueryKind { Success, MoreData };
inline constexpr Words<SizeQueryKind, 2> kSizeQueryKinds{
    {{"success", SizeQueryKind::Success}, {"moreData", SizeQueryKind::MoreData}}};

// The platform calls whose failure a file may record, and the interfaces an
// activation is recorded for.
enum class RecordedCall { Activate, GetDevice, GetConnector };
inline constexpr Words<RecordedCall, 3> kRecordedCalls{{
    {"IMMDevice::Activate", RecordedCall::Activate},
    {"IMMDeviceEnumerator::GetDevice", RecordedCall::GetDevice},
    {"IDeviceTopology::GetConnector", RecordedCall::GetConnector},
}};
enum class RecordedInterface { DeviceTopology, KsControl };
inline constexpr Words<RecordedInterface, 2> kRecordedInterfaces{
    {{"IDeviceTopology", RecordedInterface::DeviceTopology}, {"IKsControl", RecordedInterface::KsControl}}};

// What the policy-configuration object answered for an FX value, one
// member named by its kind.
enum class FxAnswerKind { Empty, Ui4, Blob, Text, Failed };
inline constexpr Words<FxAnswerKind, 5> kFxAnswerKinds{{
    {"empty", FxAnswerKind::Empty},
    {"ui4", FxAnswerKind::Ui4},
    {"blob", FxAnswerKind::Blob},
    {"lpwstr", FxAnswerKind::Text},
    {"failed", FxAnswerKind::Failed},
}};

// A registry value: one member named by its form, or the raw form's two.
enum class RegistryForm { Sz, Dword, Qword, Binary, MultiSz };
inline constexpr Words<RegistryForm, 5> kRegistryForms{{
    {"sz", RegistryForm::Sz},
    {"dword", RegistryForm::Dword},
    {"qword", RegistryForm::Qword},
    {"binary", RegistryForm::Binary},
    {"multi_sz", RegistryForm::MultiSz},
}};
inline constexpr const char* kRawType = field::kType;
inline constexpr const char* kRawHex = field::kHex;

// The name of a value known to be in its table.
template <class T, std::size_t N>
std::string Name(const Words<T, N>& words, T value) {
  return std::string(NameOf(words, value).value_or("?"));
}

// ---- Part names -------------------------------------------------------------

// A connector (KS pin) or a subunit (KS node) of a device topology.
struct PartName {
  bool connector = true;
  std::uint32_t id = 0;  // 16 bits: a local id keeps no more of it
  bool operator==(const PartName& other) const { return connector == other.connector && id == other.id; }
};

// "pin:N" or "node:N".
inline std::string PartNameText(bool connector, std::uint32_t id) {
  return (connector ? "pin:" : "node:") + std::to_string(id);
}
inline std::string PartNameText(const PartName& part) { return PartNameText(part.connector, part.id); }

// The part "pin:N" or "node:N" (N decimal, at most 65535) names; nothing for
// any other text.
inline std::optional<PartName> ParsePartName(std::string_view text) {
  PartName part;
  std::string_view digits;
  if (text.substr(0, 4) == "pin:") {
    digits = text.substr(4);
  } else if (text.substr(0, 5) == "node:") {
    part.connector = false;
    digits = text.substr(5);
  } else {
    return std::nullopt;
  }
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFu) return std::nullopt;
  part.id = static_cast<std::uint32_t>(value);
  return part;
}

}  // namespace machinefile
