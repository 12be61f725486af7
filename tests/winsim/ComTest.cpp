// COM apartments, class creation and the reference counting of winsim's objects.
#include <gtest/gtest.h>

#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "PlatformFixture.h"
#include "winsim/Machine.h"

namespace {

// RegisterTestClass gives this class a factory. kMissingClass has none until a test registers one,
// and kUnknownInterface is an interface the test objects do not answer.
constexpr CLSID kTestClass{0x6b1f0c2a, 0x44d3, 0x4e1b, {0x9a, 0x10, 0x2c, 0x3d, 0x4e, 0x5f, 0x60, 0x71}};
constexpr CLSID kMissingClass{0x0d0e0f10, 0x1112, 0x1314, {0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c}};
constexpr IID kUnknownInterface{0xdeadbeef, 0x0001, 0x0002, {0, 1, 2, 3, 4, 5, 6, 7}};

// A creatable class whose objects are bare IKsControl instances.
void RegisterTestClass(winsim::Machine& machine) {
  machine.RegisterClassFactory(kTestClass, [](const std::shared_ptr<winsim::Machine>&, REFIID riid, void** ppv) {
    // The new object starts with one reference. A successful QueryInterface adds the caller's, so
    // the Release leaves exactly that one; after a failed query the same Release destroys the
    // object.
    winsim::TestKsControl* control = winsim::TestKsControl::Create();
    const HRESULT hr = control->QueryInterface(riid, ppv);
    control->Release();
    return hr;
  });
}

// Probes whether the calling thread can create the class now. It keeps no object, so only the
// HRESULT matters and a test can call it repeatedly without upsetting the ledger.
HRESULT CreateAndRelease(REFCLSID clsid = kTestClass) {
  void* object = nullptr;
  const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, winsim::UuidOf<IKsControl>::value, &object);
  if (object != nullptr) static_cast<IKsControl*>(object)->Release();
  return hr;
}

// Another thread, inside the multithreaded apartment from construction until Leave().
class MtaMember {
 public:
  MtaMember()
      : thread_([this] {
          // A fresh thread must get S_OK; S_FALSE would mean it had been in the apartment already.
          EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
          entered_.set_value();
          // Holds the thread, and with it the apartment, until Leave() sets the promise.
          mayLeave_.get_future().wait();
          CoUninitialize();
        }) {
    // The constructor returns only after the thread has entered, so a test can rely on the
    // apartment from its next line.
    entered_.get_future().wait();
  }
  MtaMember(const MtaMember&) = delete;
  MtaMember& operator=(const MtaMember&) = delete;
  ~MtaMember() { Leave(); }
  void Leave() {
    // Makes a second call harmless: the destructor calls Leave() again after a test already has,
    // and setting the promise twice would throw.
    if (!thread_.joinable()) return;
    mayLeave_.set_value();
    // Joining means CoUninitialize has finished by the time Leave() returns, so the next check
    // sees the apartment gone.
    thread_.join();
  }

 private:
  std::promise<void> entered_;
  std::promise<void> mayLeave_;
  std::thread thread_;  // last: it starts once the promises exist
};

// ---- Apartments ------------------------------------------------------------

struct ApartmentCase {
  const char* name;
  DWORD first;
  DWORD second;
  HRESULT secondResult;
  // Successful entries only: S_FALSE still counts and needs its own CoUninitialize, giving 2,
  // while RPC_E_CHANGED_MODE adds nothing and leaves 1.
  int countAfterSecond;
  friend std::ostream& operator<<(std::ostream& out, const ApartmentCase& c) { return out << c.name; }
};

class ApartmentTest : public PlatformTest, public ::testing::WithParamInterface<ApartmentCase> {};

// Enters COM twice on one thread and checks the answer and the count, then unwinds.
TEST_P(ApartmentTest, SecondInitialisationOnTheSameThread) {
  const ApartmentCase& c = GetParam();
  ASSERT_EQ(CoInitializeEx(nullptr, c.first), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, c.second), c.secondResult);
  EXPECT_EQ(winsim::ThreadComInitCount(), c.countAfterSecond);
  // One CoUninitialize for each counted entry. A refused second call must not be balanced, which
  // is why the loop runs to the count and not to two.
  for (int i = 0; i < c.countAfterSecond; ++i) CoUninitialize();
  EXPECT_EQ(winsim::ThreadComInitCount(), 0);
  // Once balanced, the thread may enter either apartment afresh.
  EXPECT_EQ(CoInitializeEx(nullptr, c.second), S_OK);
  CoUninitialize();
}

// The same mode twice is accepted with S_FALSE; a different mode is refused in both directions.
INSTANTIATE_TEST_SUITE_P(
    Modes, ApartmentTest,
    ::testing::Values(ApartmentCase{"MtaThenMta", COINIT_MULTITHREADED, COINIT_MULTITHREADED, S_FALSE, 2},
                      ApartmentCase{"StaThenSta", COINIT_APARTMENTTHREADED, COINIT_APARTMENTTHREADED, S_FALSE, 2},
                      ApartmentCase{"StaThenMta", COINIT_APARTMENTTHREADED, COINIT_MULTITHREADED,
                                    RPC_E_CHANGED_MODE, 1},
                      ApartmentCase{"MtaThenSta", COINIT_MULTITHREADED, COINIT_APARTMENTTHREADED,
                                    RPC_E_CHANGED_MODE, 1}),
    [](const ::testing::TestParamInfo<ApartmentCase>& info) { return std::string(info.param.name); });

class ComTest : public PlatformTest {
 protected:
  // The base fixture must come first, because it provides the machine the class is registered on.
  void SetUp() override {
    PlatformTest::SetUp();
    RegisterTestClass(*machine);
  }
};

// Surplus calls must not push the count below zero. If they did, the S_OK entry that follows would
// not bring it to one, and later entries would be out of balance.
TEST_F(ComTest, UninitialiseWithNothingToBalanceDoesNothing) {
  CoUninitialize();
  EXPECT_EQ(winsim::ThreadComInitCount(), 0);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(winsim::ThreadComInitCount(), 0);
}

// The same creation fails, succeeds and fails again as the thread enters and leaves its apartment,
// so the result follows the current state and not whether COM was ever entered.
TEST_F(ComTest, CreationNeedsComOnTheThreadOrAProcessMta) {
  EXPECT_EQ(CreateAndRelease(), CO_E_NOTINITIALIZED);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  EXPECT_EQ(CreateAndRelease(), S_OK);
  CoUninitialize();
  EXPECT_EQ(CreateAndRelease(), CO_E_NOTINITIALIZED);
}

// The second thread never calls CoInitializeEx, yet creation works because this thread keeps the
// multithreaded apartment alive. Its own count stays 0: using the apartment does not enter it.
TEST_F(ComTest, ThreadWithoutComUsesTheProcessMta) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  // Starts as a failure, and the count as -1, so neither expectation can pass unless the thread
  // wrote its result. The join comes before both reads.
  HRESULT onOtherThread = E_FAIL;
  int otherThreadCount = -1;
  std::thread([&] {
    onOtherThread = CreateAndRelease();
    otherThreadCount = winsim::ThreadComInitCount();
  }).join();
  EXPECT_EQ(onOtherThread, S_OK);
  EXPECT_EQ(otherThreadCount, 0);
  CoUninitialize();
}

// The counterpart of the previous test: a single-threaded apartment serves its own thread only.
// The result starts as S_OK so that the expected error has to come from the other thread.
TEST_F(ComTest, SingleThreadedApartmentGivesOtherThreadsNothing) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  HRESULT onOtherThread = S_OK;
  std::thread([&] { onOtherThread = CreateAndRelease(); }).join();
  EXPECT_EQ(onOtherThread, CO_E_NOTINITIALIZED);
  CoUninitialize();
}

// Each thread's apartment is its own: leaving COM on one thread leaves the
// other's entry, and its kind, as they were (what a library destroyed on
// another thread than the one it entered COM on must not disturb).
TEST_F(ComTest, LeavingComOnOneThreadLeavesTheOthersApartmentAlone) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  int workerCount = -1;
  std::thread([&] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    // Two entries less one leaves the 1 recorded next; the second CoUninitialize then takes the
    // worker out completely.
    CoUninitialize();
    workerCount = winsim::ThreadComInitCount();
    CoUninitialize();
  }).join();
  EXPECT_EQ(workerCount, 1);
  EXPECT_EQ(winsim::ThreadComInitCount(), 1);
  // The refusal proves that this thread is still single-threaded. Being refused, it adds no entry,
  // so the one CoUninitialize below still brings the count to 0.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  EXPECT_EQ(CreateAndRelease(), S_OK);
  CoUninitialize();
  EXPECT_EQ(winsim::ThreadComInitCount(), 0);
}

// This thread never enters COM itself, so both results depend on the member thread alone.
TEST_F(ComTest, ImplicitMtaLastsWhileAnotherThreadIsInIt) {
  MtaMember member;
  EXPECT_EQ(CreateAndRelease(), S_OK);
  member.Leave();
  EXPECT_EQ(CreateAndRelease(), CO_E_NOTINITIALIZED);
}

TEST_F(ComTest, ThreadThatEndsInsideTheMtaLeavesIt) {
  // Ends without CoUninitialize on purpose. The thread's end must give up its membership, or the
  // creation below would still find a multithreaded apartment.
  std::thread([] { EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }).join();
  EXPECT_EQ(CreateAndRelease(), CO_E_NOTINITIALIZED);
}

// ---- CoCreateInstance ------------------------------------------------------

struct CreateCase {
  const char* name;
  CLSID clsid;
  // When true, the test passes an outer object, which asks for aggregation.
  bool aggregate;
  DWORD context;
  IID iid;
  HRESULT expected;
  friend std::ostream& operator<<(std::ostream& out, const CreateCase& c) { return out << c.name; }
};

class CreateInstanceTest : public ComTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(CreateInstanceTest, AnswersLikeWindows) {
  const CreateCase& c = GetParam();
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  winsim::TestKsControl* outer = c.aggregate ? winsim::TestKsControl::Create() : nullptr;
  // A non-null starting value shows whether a failed creation really clears the out pointer;
  // starting from null would hide a call that leaves it untouched.
  int sentinel = 0;
  void* object = &sentinel;
  EXPECT_EQ(CoCreateInstance(c.clsid, outer, c.context, c.iid, &object), c.expected);
  if (SUCCEEDED(c.expected)) {
    ASSERT_NE(object, nullptr);
    // Both interfaces requested by the successful cases derive from IUnknown, so one cast serves
    // for releasing either.
    static_cast<IUnknown*>(object)->Release();
  } else {
    EXPECT_EQ(object, nullptr);
  }
  // The outer object belongs to the test whatever the creation answered, and would stay in the
  // ledger without this.
  if (outer != nullptr) outer->Release();
  CoUninitialize();
}

// Each failing row departs from a working one in a single respect. Aggregation asks for IUnknown,
// the interface COM requires there, so the refusal concerns the outer object. OutOfProcessOnly
// names a class that does have a factory, but a context that leaves out in-process servers.
INSTANTIATE_TEST_SUITE_P(
    Cases, CreateInstanceTest,
    ::testing::Values(
        CreateCase{"Interface", kTestClass, false, CLSCTX_ALL, winsim::UuidOf<IKsControl>::value, S_OK},
        CreateCase{"Unknown", kTestClass, false, CLSCTX_INPROC_SERVER, winsim::UuidOf<IUnknown>::value, S_OK},
        CreateCase{"UnsupportedInterface", kTestClass, false, CLSCTX_ALL, kUnknownInterface, E_NOINTERFACE},
        CreateCase{"MissingClass", kMissingClass, false, CLSCTX_ALL, winsim::UuidOf<IUnknown>::value,
                   REGDB_E_CLASSNOTREG},
        CreateCase{"Aggregation", kTestClass, true, CLSCTX_ALL, winsim::UuidOf<IUnknown>::value,
                   CLASS_E_NOAGGREGATION},
        CreateCase{"OutOfProcessOnly", kTestClass, false, CLSCTX_LOCAL_SERVER, winsim::UuidOf<IUnknown>::value,
                   REGDB_E_CLASSNOTREG}),
    [](const ::testing::TestParamInfo<CreateCase>& info) { return std::string(info.param.name); });

// COM is entered and the class is registered, so the null pointer is the only reason left to
// refuse.
TEST_F(ComTest, NullOutPointerIsRefused) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, winsim::UuidOf<IUnknown>::value, nullptr), E_POINTER);
  CoUninitialize();
}

TEST_F(ComTest, UnregisteredClassIsNotCreatedUntilRegisteredAgain) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_TRUE(machine->IsClassRegistered(kTestClass));
  EXPECT_FALSE(machine->IsClassRegistered(kMissingClass));
  // Switching the registration off keeps the factory, which is why switching it on again is enough
  // for creation to work without a new RegisterClassFactory.
  machine->SetClassRegistered(kTestClass, false);
  EXPECT_FALSE(machine->IsClassRegistered(kTestClass));
  EXPECT_EQ(CreateAndRelease(), REGDB_E_CLASSNOTREG);
  machine->SetClassRegistered(kTestClass, true);
  EXPECT_EQ(CreateAndRelease(), S_OK);
  // A registration flag without anything to create the class is not a class.
  machine->SetClassRegistered(kMissingClass, true);
  EXPECT_FALSE(machine->IsClassRegistered(kMissingClass));
  EXPECT_EQ(CreateAndRelease(kMissingClass), REGDB_E_CLASSNOTREG);
  CoUninitialize();
}

TEST_F(ComTest, FactoryIsGivenTheMachineItCreatesOn) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  winsim::Machine* seen = nullptr;
  // Registering a factory makes even kMissingClass creatable on this machine. The lambda notes
  // which machine it was handed and leaves the out pointer alone.
  machine->RegisterClassFactory(kMissingClass, [&seen](const std::shared_ptr<winsim::Machine>& on, REFIID, void**) {
    seen = on.get();
    return E_OUTOFMEMORY;
  });
  // An error no other path here produces shows that the factory ran and that its result came back
  // unchanged.
  EXPECT_EQ(CreateAndRelease(kMissingClass), E_OUTOFMEMORY);
  EXPECT_EQ(seen, machine.get());
  CoUninitialize();
}

// ---- Objects ---------------------------------------------------------------

// Objects used from inside the multithreaded apartment, as a program uses them.
using ObjectTest = MtaTest;

// Traces the count 1, 2, 1, 0. The ledger counts objects, not references, so it stays at 1 until
// the last Release.
TEST_F(ObjectTest, ObjectCountsReferencesAndLivesInTheLedgerUntilLastRelease) {
  winsim::TestKsControl* control = winsim::TestKsControl::Create();
  EXPECT_EQ(control->RefCount(), 1u);
  EXPECT_EQ(winsim::Ledger().comObjects, 1);
  EXPECT_EQ(control->AddRef(), 2u);
  EXPECT_EQ(control->Release(), 1u);
  EXPECT_EQ(winsim::Ledger().comObjects, 1);
  EXPECT_EQ(control->Release(), 0u);
  EXPECT_EQ(winsim::Ledger().comObjects, 0);
}

TEST_F(ObjectTest, QueryInterfaceAnswersItsInterfacesWithOneIdentity) {
  winsim::TestKsControl* control = winsim::TestKsControl::Create();
  void* asKs = nullptr;
  void* unknownA = nullptr;
  void* unknownB = nullptr;
  ASSERT_EQ(control->QueryInterface(winsim::UuidOf<IKsControl>::value, &asKs), S_OK);
  ASSERT_EQ(control->QueryInterface(winsim::UuidOf<IUnknown>::value, &unknownA), S_OK);
  ASSERT_EQ(static_cast<IKsControl*>(asKs)->QueryInterface(winsim::UuidOf<IUnknown>::value, &unknownB), S_OK);
  EXPECT_EQ(asKs, static_cast<IKsControl*>(control));
  // COM's identity rule: asking for IUnknown through any interface of an object gives the same
  // pointer, which is how two interfaces are known to share one object.
  EXPECT_EQ(unknownA, unknownB);
  // One reference from Create and one from each of the three successful queries.
  EXPECT_EQ(control->RefCount(), 4u);

  int sentinel = 0;
  void* other = &sentinel;
  EXPECT_EQ(control->QueryInterface(kUnknownInterface, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(control->QueryInterface(winsim::UuidOf<IKsControl>::value, nullptr), E_POINTER);
  // Neither failed query may add a reference, since the caller has no pointer to release it
  // through.
  EXPECT_EQ(control->RefCount(), 4u);

  static_cast<IUnknown*>(unknownB)->Release();
  static_cast<IUnknown*>(unknownA)->Release();
  static_cast<IKsControl*>(asKs)->Release();
  control->Release();
}

// ---- Calls outside COM -------------------------------------------------------

// The ledger's count, read and cleared, so that the fixture finds none left.
std::vector<std::string> TakeCallsOutsideCom() {
  // The counts are taken before the names are cleared, and must agree with the number of names.
  const winsim::LedgerCounts counts = winsim::Ledger();
  std::vector<std::string> calls = winsim::CallsOutsideCom();
  EXPECT_EQ(counts.callsOutsideCom, static_cast<long>(calls.size()));
  winsim::ClearCallsOutsideCom();
  return calls;
}

IMMDeviceEnumerator* CreateEnumerator() {
  void* enumerator = nullptr;
  // A failure is reported but does not stop the test, because a function returning a value cannot
  // use ASSERT. The pointer is then null, so callers check it.
  EXPECT_EQ(CoCreateInstance(winsim::UuidOf<MMDeviceEnumerator>::value, nullptr, CLSCTX_ALL,
                             winsim::UuidOf<IMMDeviceEnumerator>::value, &enumerator),
            S_OK);
  return static_cast<IMMDeviceEnumerator*>(enumerator);
}

// An object kept past CoUninitialize and used then: every call counts, by
// name, and the objects winsim hands out on the way are not calls of ours.
TEST_F(ComTest, CallsAfterComWasLeftAreCountedByName) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  IMMDeviceEnumerator* enumerator = CreateEnumerator();
  ASSERT_NE(enumerator, nullptr);
  // Creation inside the apartment must leave the count at zero, so that everything found later
  // comes from after CoUninitialize.
  EXPECT_EQ(winsim::Ledger().callsOutsideCom, 0);
  CoUninitialize();

  IMMDeviceCollection* devices = nullptr;
  EXPECT_EQ(enumerator->EnumAudioEndpoints(eAll, DEVICE_STATE_ACTIVE, &devices), S_OK);
  ASSERT_NE(devices, nullptr);
  devices->Release();
  enumerator->Release();
  // In call order: the enumeration, the collection's release, then the enumerator's. Calls are
  // still carried out as well as counted, so both objects are gone from the ledger.
  EXPECT_EQ(TakeCallsOutsideCom(), (std::vector<std::string>{"IMMDeviceEnumerator::EnumAudioEndpoints",
                                                              "IUnknown::Release", "IUnknown::Release"}));
  EXPECT_EQ(winsim::Ledger().comObjects, 0);
}

// Inside an apartment of its own, or in none while another thread keeps the
// multithreaded apartment, a thread has COM to call into; once that thread
// has left, it has none.
TEST_F(ComTest, ACallHasNoComOnlyWithoutApartmentAndWithoutProcessMta) {
  // Created before any apartment exists, yet the count is still expected to be 0 below: Create is
  // not an interface call.
  winsim::TestKsControl* control = winsim::TestKsControl::Create();
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  control->AddRef();
  CoUninitialize();

  MtaMember member;
  // This thread has no apartment now, but the member's makes the call legitimate. The reference
  // count goes from 2 back to 1, so the object survives for the calls below.
  control->Release();
  EXPECT_EQ(winsim::Ledger().callsOutsideCom, 0);
  member.Leave();

  void* unknown = nullptr;
  // With the member gone, these three calls all count. The query raises the references to 2 and
  // the two releases bring them to 0.
  EXPECT_EQ(control->QueryInterface(winsim::UuidOf<IUnknown>::value, &unknown), S_OK);
  static_cast<IUnknown*>(unknown)->Release();
  control->Release();
  EXPECT_EQ(TakeCallsOutsideCom(),
            (std::vector<std::string>{"IUnknown::QueryInterface", "IUnknown::Release", "IUnknown::Release"}));
}

}  // namespace
