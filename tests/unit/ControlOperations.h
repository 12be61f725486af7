// The base of the parameter and status operation tests: the control machine,
// COM entered, and a catalogue the test fills with records of its own or by
// discovery.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "ControlMachine.h"
#include "PlatformFixture.h"
#include "RecordingLogger.h"
#include "addressing/Conversions.h"
#include "control/ModuleOperations.h"
#include "facade/KorvaneImpl.h"

// An APO module in the speakers' EFX slot.
// {0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3}
inline constexpr GUID kApoModule{0x0a1b2c3d, 0x4e5f, 0x4a6b, {0x9c, 0x7d, 0x8e, 0x9f, 0xa0, 0xb1, 0xc2, 0xd3}};
inline const std::wstring kApoText = L"{0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3}";

// What a failure case resolves: the firmware module, the APO module, or a
// path that no discovery finds.
enum class Target { Firmware, Apo, Missing };

// Prepares the machine and the catalogue of a failure case.
using Arrange = std::function<void(winsim::Machine&, korvane::ModuleCatalogue&)>;
namespace arrange {
inline void Nothing(winsim::Machine&, korvane::ModuleCatalogue&) {}
inline void UnknownLocation(winsim::Machine&, korvane::ModuleCatalogue& modules) {
  for (korvane::AudioModule& module : modules) module.location = korvane::ModuleLocation::UNKNOWN;
}
inline void KsFails(winsim::Machine&, korvane::ModuleCatalogue&) {
  winsim::InjectFault({"IKsControl::KsProperty", 0, winsim::FaultKind::Fail, static_cast<LONG>(0x80070005u)});
}
inline void NoPolicyConfig(winsim::Machine& machine, korvane::ModuleCatalogue&) {
  winsim::SetPolicyConfigRegistered(machine, false);
}
}  // namespace arrange

class ControlOperationsTest : public MtaTest {
 protected:
  void SetUp() override {
    MtaTest::SetUp();
    control_machine::AddDspSpeakers(*machine);
    impl.isWin81OrHigher = true;
    logger.SetInner(&host);
  }
  void TearDown() override {
    impl.modules.clear();  // the records' interface references go first
    MtaTest::TearDown();
  }

  // The adapter's control interface, as firmware discovery finds it.
  korvane::platform::ComPtr<IKsControl> AdapterControl() const {
    using korvane::platform::IidOf;
    korvane::platform::ComPtr<IMMDeviceEnumerator> enumerator;
    EXPECT_EQ(CoCreateInstance(IidOf<MMDeviceEnumerator>(), nullptr, CLSCTX_ALL, IidOf<IMMDeviceEnumerator>(),
                               enumerator.PutVoid()),
              S_OK);
    korvane::platform::ComPtr<IMMDevice> device;
    EXPECT_EQ(enumerator->GetDevice(control_machine::kAdapterId.c_str(), device.Put()), S_OK);
    korvane::platform::ComPtr<IKsControl> control;
    EXPECT_EQ(device->Activate(IidOf<IKsControl>(), CLSCTX_ALL, nullptr, control.PutVoid()), S_OK);
    return control;
  }

  static korvane::AudioModule Record(korvane::ModuleLocation location, korvane::ModuleType type, const GUID& guid) {
    korvane::AudioModule record;
    record.moduleGuid = guid;
    record.location = location;
    record.type = type;
    record.endpoint = {control_machine::kSpeakers, korvane::EndpointFlow::Render, control_machine::kDeviceId,
                       control_machine::kSpeakersName};
    return record;
  }
  korvane::AudioModule FwRecord(korvane::ModuleType type = korvane::ModuleType::MFX,
                                const GUID& guid = control_machine::kFwModule) const {
    korvane::AudioModule record = Record(korvane::ModuleLocation::FW, type, guid);
    record.ksControl = AdapterControl();
    record.propertyPinId = control_machine::kDspPin;
    return record;
  }
  static korvane::AudioModule ApoRecord(korvane::ModuleType type, const GUID& guid,
                                        korvane::ModuleLevel level = korvane::ModuleLevel::NOT_WRAPPED) {
    korvane::AudioModule record = Record(korvane::ModuleLocation::APO, type, guid);
    record.level = level;
    return record;
  }

  // The path of a module on the speakers. On Windows 8.1 and later one
  // "Subpaths" names MFX; before it names LFX.
  static std::wstring PathOf(korvane::ModuleType type, const GUID& guid) {
    const wchar_t* subpaths = L"";
    switch (type) {
      case korvane::ModuleType::LFX:
      case korvane::ModuleType::MFX:
        subpaths = L"Subpaths/";
        break;
      case korvane::ModuleType::SFX:
        subpaths = L"Subpaths/Subpaths/";
        break;
      case korvane::ModuleType::EFX:
        break;
    }
    return control_machine::kDeviceId + L"/" + control_machine::kSpeakersName + L"/" + subpaths + L"Modules/" +
           korvane::addressing::GuidToString(guid) + L"/Module";
  }
  static std::wstring PathOf(const korvane::AudioModule& record) { return PathOf(record.type, record.moduleGuid); }

  // The firmware and the APO module in the catalogue, then what the case arranges.
  std::wstring ArrangeFailure(const Arrange& arrange, Target target) {
    korvane::ModuleCatalogue records{FwRecord(), ApoRecord(korvane::ModuleType::EFX, kApoModule)};
    arrange(*machine, records);
    impl.modules = std::move(records);
    switch (target) {
      case Target::Firmware:
        return fwPath;
      case Target::Apo:
        return apoPath;
      case Target::Missing:
        break;
    }
    return L"x/y/Modules/" + kApoText + L"/Module";
  }
  static std::wstring ExpectedError(const std::wstring& error, const std::wstring& path) {
    return error.empty() ? L"Could not find a matching audio module for path: " + path : error;
  }

  std::size_t Discoveries() const { return host.Count(L"AudioModulesUtils: DiscoverAudioModules() starting..."); }
  // Failures are reported through the result and the error text alone; only
  // a path that resolves to nothing costs a rediscovery.
  void ExpectQuietFailure(Target target, const std::wstring& error) const {
    EXPECT_EQ(Discoveries(), target == Target::Missing ? 1u : 0u);
    ExpectNothingLoggedAbout(error);
  }
  void ExpectNothingLoggedAbout(const std::wstring& error) const {
    for (const LogEntry& entry : host.entries) {
      EXPECT_EQ(entry.message.find(error), std::wstring::npos) << "logged: " << std::string(error.begin(), error.end());
      EXPECT_FALSE(entry.message.rfind(L"Korvane DLL: ", 0) == 0 &&
                   entry.message.find(L"completed successfully") != std::wstring::npos);
    }
  }

  std::wstring fwPath = PathOf(korvane::ModuleType::MFX, control_machine::kFwModule);
  std::wstring apoPath = PathOf(korvane::ModuleType::EFX, kApoModule);
  KorvaneImpl impl;
  RecordingLogger host;
  KorvaneLogger logger;
};
