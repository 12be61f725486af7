/*
 * Checks the exact text DumpAudioModules writes for a catalogue of audio modules. Each test chains
 * a KorvaneLogger to a RecordingLogger through SetInner, runs the dump and reads the captured text
 * back. The whole dump arrives as one log entry: a header, a numbered block per record, then the
 * FW and APO counts.
 */
#include "facade/ModuleDump.h"

#include <gtest/gtest.h>

#include "RecordingLogger.h"

using namespace korvane;

namespace {

const std::wstring kHeader =
    L"=======================================\n"
    L"Discovered audio modules: \n"
    L"=======================================\n";

// With no records, the blank line and the two counts directly follow the header, and both counts
// are printed as zero instead of being left out.
TEST(ModuleDumpTest, EmptyCatalogue) {
  RecordingLogger host;
  KorvaneLogger logger;
  logger.SetInner(&host);
  DumpAudioModules(logger, {});
  ASSERT_EQ(host.entries.size(), 1u);
  EXPECT_EQ(host.entries[0].level, 0);
  EXPECT_EQ(host.entries[0].message, kHeader +
                                         L"\n"
                                         L"Discovered FW audio module(s) count: 0\n"
                                         L"Discovered APO audio module(s) count: 0\n"
                                         L"\n");
}

TEST(ModuleDumpTest, ListsEveryRecordAndCountsByLocation) {
  AudioModule firmware;
  // The dump prints lower-case hex and splits the last eight bytes as two and six: AB CD becomes
  // abcd, and EF 01 23 45 67 89 becomes ef0123456789.
  firmware.moduleGuid = GUID{0xABCDEF01, 0x2345, 0x6789, {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89}};
  firmware.location = ModuleLocation::FW;
  firmware.type = ModuleType::SFX;
  firmware.endpoint.endpointGuid = GUID{0x8f1a2b3c, 0x4d5e, 0x4f60, {0x81, 0x72, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8}};
  firmware.endpoint.flow = EndpointFlow::Render;
  firmware.endpoint.deviceId = L"ven_abcd&dev_1234";
  firmware.endpoint.endpointName = L"espeakers";
  // The largest 32-bit unsigned value must print as 4294967295; through a signed conversion it
  // would read -1.
  firmware.propertyPinId = 4294967295u;

  // The copy keeps both GUIDs, the device id and the name, so blocks #0 and #1 differ only in the
  // fields set below.
  AudioModule wrapped = firmware;
  wrapped.location = ModuleLocation::APO;
  wrapped.level = ModuleLevel::WRAPPED;
  wrapped.type = ModuleType::MFX;
  wrapped.endpoint.flow = EndpointFlow::Capture;
  wrapped.propertyPinId = 0;

  AudioModule fresh;  // defaults: unknown location, EFX, flow not set
  fresh.location = ModuleLocation::APO;

  RecordingLogger host;
  KorvaneLogger logger;
  logger.SetInner(&host);
  DumpAudioModules(logger, {firmware, wrapped, fresh});
  ASSERT_EQ(host.entries.size(), 1u);
  // Module #0 gives the FW count of 1; #1 and #2 give the APO count of 2, whatever their level.
  // The pin line is printed for APO records too, and an unset flow prints as 3.
  EXPECT_EQ(host.entries[0].message,
            kHeader +
                L"Module #0: \n"
                L"* Module GUID: {abcdef01-2345-6789-abcd-ef0123456789}\n"
                L"* DeviceId: ven_abcd&dev_1234\n"
                L"* EndpointName: espeakers\n"
                L"* Audio Endpoint GUID: {8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7e8}\n"
                L"* Location (0 = UNKNOWN, 1 = FW, 2 = APO): 1\n"
                L"* Level (0 = NOT_WRAPPED, 1 = WRAPPED): 0\n"
                L"* Type (0 = LFX, 1 = SFX, 2 = MFX, 3 = EFX): 1\n"
                L"* Flow (0 = Render, 1 = Capture): 0\n"
                L"* Property pin ID (FW modules only): 4294967295\n"
                L"Module #1: \n"
                L"* Module GUID: {abcdef01-2345-6789-abcd-ef0123456789}\n"
                L"* DeviceId: ven_abcd&dev_1234\n"
                L"* EndpointName: espeakers\n"
                L"* Audio Endpoint GUID: {8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7e8}\n"
                L"* Location (0 = UNKNOWN, 1 = FW, 2 = APO): 2\n"
                L"* Level (0 = NOT_WRAPPED, 1 = WRAPPED): 1\n"
                L"* Type (0 = LFX, 1 = SFX, 2 = MFX, 3 = EFX): 2\n"
                L"* Flow (0 = Render, 1 = Capture): 1\n"
                L"* Property pin ID (FW modules only): 0\n"
                L"Module #2: \n"
                L"* Module GUID: {00000000-0000-0000-0000-000000000000}\n"
                L"* DeviceId: \n"
                L"* EndpointName: \n"
                L"* Audio Endpoint GUID: {00000000-0000-0000-0000-000000000000}\n"
                L"* Location (0 = UNKNOWN, 1 = FW, 2 = APO): 2\n"
                L"* Level (0 = NOT_WRAPPED, 1 = WRAPPED): 0\n"
                L"* Type (0 = LFX, 1 = SFX, 2 = MFX, 3 = EFX): 3\n"
                L"* Flow (0 = Render, 1 = Capture): 3\n"
                L"* Property pin ID (FW modules only): 0\n"
                L"\n"
                L"Discovered FW audio module(s) count: 1\n"
                L"Discovered APO audio module(s) count: 2\n"
                L"\n");
}

TEST(ModuleDumpTest, UnknownLocationIsListedButNotCounted) {
  RecordingLogger host;
  KorvaneLogger logger;
  logger.SetInner(&host);
  DumpAudioModules(logger, {AudioModule{}});
  const std::wstring& dump = host.entries.at(0).message;
  EXPECT_NE(dump.find(L"Module #0: \n"), std::wstring::npos);
  // The search text spans a line break, so it matches only when both zero counts stand on adjacent
  // lines, even though one module was listed.
  EXPECT_NE(dump.find(L"FW audio module(s) count: 0\nDiscovered APO audio module(s) count: 0\n"),
            std::wstring::npos);
}

}  // namespace
