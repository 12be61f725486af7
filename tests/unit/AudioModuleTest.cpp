#include "facade/AudioModule.h"

#include <gtest/gtest.h>

#include "PlatformFixture.h"
#include "winsim/Machine.h"

using namespace korvane;

namespace {

// Takes over the creation reference of a counted test interface.
platform::ComPtr<IKsControl> Adopt(winsim::TestKsControl* control) {
  platform::ComPtr<IKsControl> ptr;
  ptr.Attach(control);
  return ptr;
}

// The records hold interfaces of objects in the multithreaded apartment, as
// discovery makes them.
using AudioModuleTest = MtaTest;

TEST_F(AudioModuleTest, DefaultsMarkAnUnsetRecord) {
  const AudioModule record;
  EXPECT_EQ(record.moduleGuid, GUID{});
  EXPECT_EQ(record.location, ModuleLocation::UNKNOWN);
  EXPECT_EQ(record.type, ModuleType::EFX);
  EXPECT_EQ(record.level, ModuleLevel::NOT_WRAPPED);
  EXPECT_EQ(record.endpoint.flow, EndpointFlow::NotSet);
  EXPECT_FALSE(record.ksControl);
  EXPECT_EQ(record.propertyPinId, 0u);
}

TEST_F(AudioModuleTest, CopySharesTheInterfaceWithOneReferenceOfItsOwn) {
  winsim::TestKsControl* control = winsim::TestKsControl::Create();
  AudioModule source;
  source.ksControl = Adopt(control);
  source.endpoint.deviceId = L"dev";
  ASSERT_EQ(control->RefCount(), 1u);
  {
    AudioModule copy = source;
    EXPECT_EQ(control->RefCount(), 2u);
    EXPECT_EQ(copy.ksControl.Get(), source.ksControl.Get());
    copy.endpoint.deviceId += L"-changed";  // strings are deep copies
  }
  EXPECT_EQ(control->RefCount(), 1u);
  EXPECT_EQ(source.endpoint.deviceId, L"dev");
}

TEST_F(AudioModuleTest, AssignmentKeepsTheCountRightWhateverTheTargetHeld) {
  winsim::TestKsControl* first = winsim::TestKsControl::Create();
  winsim::TestKsControl* second = winsim::TestKsControl::Create();
  AudioModule a;
  a.ksControl = Adopt(first);
  AudioModule b;
  b.ksControl = Adopt(second);

  AudioModule sameInterface = a;
  sameInterface = a;  // already holds it: no change
  EXPECT_EQ(first->RefCount(), 2u);
  AudioModule& alias = a;
  a = alias;  // self-assignment
  EXPECT_EQ(first->RefCount(), 2u);

  sameInterface = b;  // switches: one reference moves from first to second
  EXPECT_EQ(first->RefCount(), 1u);
  EXPECT_EQ(second->RefCount(), 2u);

  AudioModule empty;
  sameInterface = empty;  // null comes in, the held one is released
  EXPECT_EQ(second->RefCount(), 1u);
  EXPECT_FALSE(sameInterface.ksControl);
}

TEST_F(AudioModuleTest, ReleasingTheLastRecordFreesTheInterface) {
  {
    AudioModule record;
    record.ksControl = Adopt(winsim::TestKsControl::Create());
    EXPECT_EQ(winsim::Ledger().comObjects, 1);
  }
  EXPECT_EQ(winsim::Ledger().comObjects, 0);
}

}  // namespace
