// One object shared by a host's threads, objects of their own on separate
// threads, and an object destroyed on another thread than the one that
// called Init: through the public header only, on the demo laptop.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "PlatformFixture.h"
#include "korvane/Korvane.h"
#include "winsim/AudioHardware.h"
#include "winsim/DemoMachines.h"

namespace {

const std::wstring kCodec = L"func_01&ven_abcd&dev_1234";
const std::wstring kFwSfx = kCodec + L"/espeakers/Subpaths/Subpaths/Modules/{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}/Sfx";
const std::wstring kFwMfx = kCodec + L"/espeakers/Subpaths/Modules/{7d2c41a0-5f3e-4b8d-9c61-0a4e8b2f6d13}/Mfx";
const std::wstring kApoEfx = kCodec + L"/espeakers/Modules/{a1b2c3d4-0000-4000-8000-000000000003}/Efx";
const std::wstring kApoKey = L"{a1b2c3d4-0000-4000-8000-000000000003},20";
const std::wstring kNowhere = kCodec + L"/espeakers/Modules/{00000000-0000-0000-0000-00000000abcd}/X";
const std::wstring kMissText = L"Could not find a matching audio module for path: " + kNowhere;

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Counts messages and notes whether it was ever entered by two threads at
// once, which would mean two calls of one object ran together.
class OverlapLogger : public ILogger {
 public:
  void Log(unsigned char, const std::wstring&) override {
    if (inside_.fetch_add(1) != 0) overlapped = true;
    ++messages;  // unguarded on purpose: the object's lock is what guards it
    inside_.fetch_sub(1);
  }
  std::atomic<bool> overlapped{false};
  long messages = 0;

 private:
  std::atomic<int> inside_{0};
};

// What each worker does, `rounds` times: every operation once on firmware
// and APO modules, and a path that exists nowhere every few rounds, which
// rediscovers and replaces the catalogue under the other threads.
void Work(Korvane& korvane, unsigned char seed, int rounds, std::vector<std::string>& failures) {
  const auto expect = [&](bool good, const char* what, const std::wstring& error) {
    if (!good) failures.push_back(std::string(what) + ": " + Narrow(error));
  };
  for (int round = 0; round < rounds; ++round) {
    std::wstring error;
    const std::vector<unsigned char> mine(16, static_cast<unsigned char>(seed + round));
    expect(korvane.SetParameters(kFwSfx, L"12", mine.data(), mine.size(), error) == 1, "fw set", error);
    std::vector<unsigned char> block(16);
    expect(korvane.GetParameters(kFwSfx, L"12", block.data(), block.size(), error) == 1, "fw get", error);
    // Whatever thread wrote last, its block arrived whole.
    expect(std::vector<unsigned char>(16, block[0]) == block, "fw block whole", error);
    expect(korvane.SetModuleStatus(kFwMfx, static_cast<unsigned char>(round & 1), error) == 1, "fw status set",
           error);
    unsigned char status = 0x55;
    expect(korvane.GetModuleStatus(kFwMfx, status, error) == 1 && status <= 1, "fw status get", error);
    const std::vector<unsigned char> five(5, seed);
    expect(korvane.SetParameters(kApoEfx, kApoKey, five.data(), five.size(), error) == 1, "apo set", error);
    std::vector<unsigned char> read(5);
    expect(korvane.GetParameters(kApoEfx, kApoKey, read.data(), read.size(), error) == 1, "apo get", error);
    expect(korvane.SetModuleStatus(kApoEfx, 1, error) == 1, "apo status set", error);
    expect(korvane.GetModuleStatus(kApoEfx, status, error) == 1 && status == 1, "apo status get", error);
    if (round % 4 == 3) {
      error.clear();
      expect(korvane.GetModuleStatus(kNowhere, status, error) == 0 && error == kMissText, "miss", error);
    }
  }
}

class ThreadTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    Use(winsim::BuildDemoLaptop());
  }
};

TEST_F(ThreadTest, OneObjectServesManyThreadsWithRediscoveriesAmongTheirCalls) {
  constexpr int kWorkers = 4;
  constexpr int kRounds = 100;
  OverlapLogger host;
  {
    Korvane korvane;
    korvane.SetLogger(&host);
    std::wstring error;
    ASSERT_EQ(korvane.Init(error), 1);

    std::vector<std::vector<std::string>> failures(kWorkers + 1);
    std::vector<std::thread> threads;
    for (int worker = 0; worker < kWorkers; ++worker) {
      threads.emplace_back(Work, std::ref(korvane), static_cast<unsigned char>(worker * 50), kRounds,
                           std::ref(failures[worker]));
    }
    // A fifth thread discovers anew, and switches the logger, while the others work.
    threads.emplace_back([&korvane, &host, &failures] {
      for (int round = 0; round < 6; ++round) {
        std::wstring initError;
        if (korvane.Init(initError) != 1) failures[kWorkers].push_back("init: " + Narrow(initError));
        korvane.SetLogger(round % 2 == 0 ? nullptr : &host);
      }
      korvane.SetLogger(&host);
    });
    for (std::thread& thread : threads) thread.join();
    for (const auto& list : failures) {
      for (const std::string& failure : list) ADD_FAILURE() << failure;
    }
  }
  EXPECT_FALSE(host.overlapped);
  EXPECT_GT(host.messages, 0);
}

TEST_F(ThreadTest, ObjectsOfTheirOwnOnSeparateThreadsStayIndependent) {
  std::vector<std::vector<std::string>> failures(2);
  std::vector<int> leftInCom(2, -1);
  std::vector<std::thread> threads;
  for (int index = 0; index < 2; ++index) {
    threads.emplace_back([index, &failures, &leftInCom] {
      {
        OverlapLogger host;
        Korvane korvane;
        korvane.SetLogger(&host);
        std::wstring error;
        if (korvane.Init(error) != 1) failures[index].push_back("init: " + Narrow(error));
        Work(korvane, static_cast<unsigned char>(index * 100), 12, failures[index]);
      }
      // Each object left the COM it entered on its own thread.
      leftInCom[index] = winsim::ThreadComInitCount();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& list : failures) {
    for (const std::string& failure : list) ADD_FAILURE() << failure;
  }
  EXPECT_EQ(leftInCom, (std::vector<int>{0, 0}));
}

// The host's main thread is in a single-threaded apartment; Init runs on a
// worker; the object is destroyed on the main thread. The main thread's
// apartment stays as the host had it, and the worker's entry is the host's to
// leave.
TEST_F(ThreadTest, DestroyedOnAnotherThreadLeavesThatThreadsApartmentAlone) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  auto owned = std::make_unique<Korvane>();

  std::mutex mutex;
  std::condition_variable changed;
  bool initDone = false;
  bool destroyed = false;
  int workerCountAfterInit = -1;
  int workerCountAfterDestruction = -1;
  std::thread worker([&] {
    std::wstring error;
    EXPECT_EQ(owned->Init(error), 1);
    workerCountAfterInit = winsim::ThreadComInitCount();
    std::unique_lock<std::mutex> lock(mutex);
    initDone = true;
    changed.notify_all();
    changed.wait(lock, [&] { return destroyed; });
    workerCountAfterDestruction = winsim::ThreadComInitCount();
    // The host leaves what the object could not leave from another thread.
    while (winsim::ThreadComInitCount() > 0) CoUninitialize();
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return initDone; });
  }
  owned.reset();
  // Still in its single-threaded apartment, entered once.
  EXPECT_EQ(winsim::ThreadComInitCount(), 1);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  IUnknown* enumerator = nullptr;
  EXPECT_EQ(CoCreateInstance(winsim::UuidOf<MMDeviceEnumerator>::value, nullptr, CLSCTX_ALL,
                             winsim::UuidOf<IUnknown>::value, reinterpret_cast<void**>(&enumerator)),
            S_OK);
  if (enumerator != nullptr) enumerator->Release();
  {
    std::lock_guard<std::mutex> lock(mutex);
    destroyed = true;
  }
  changed.notify_all();
  worker.join();
  EXPECT_EQ(workerCountAfterInit, 1);
  EXPECT_EQ(workerCountAfterDestruction, 1);
  CoUninitialize();
}

// Lets `count` threads go on only when all of them have arrived.
class Meeting {
 public:
  explicit Meeting(int count) : waiting_(count) {}
  void Arrive() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--waiting_ == 0) {
      all_.notify_all();
      return;
    }
    all_.wait(lock, [this] { return waiting_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_;
  int waiting_;
};

// A logger that, at the first "MATCHING MODULE FOUND" it hears, waits until
// every logger of the ring is there and then calls `next`, another object,
// noting what that call returned. Later messages only count.
class RingLogger : public ILogger {
 public:
  void Log(unsigned char, const std::wstring& message) override {
    ++messages;
    if (message != L"MATCHING MODULE FOUND" || fired.exchange(true)) return;
    meeting->Arrive();
    nested = call(*next, nestedError);
  }

  Meeting* meeting = nullptr;
  Korvane* next = nullptr;
  std::function<unsigned char(Korvane&, std::wstring&)> call;
  std::atomic<bool> fired{false};
  std::atomic<long> messages{0};
  unsigned char nested = 0xFF;
  std::wstring nestedError;
};

const std::wstring kWouldWaitForEver =
    L"Korvane DLL: a call that would wait for ever is not allowed (the thread inside a call of this object waits "
    L"for this thread)";

unsigned char ReadStatus(Korvane& korvane, std::wstring& error) {
  unsigned char status = 0x55;
  const unsigned char result = korvane.GetModuleStatus(kApoEfx, status, error);
  return result == 1 && status != 1 ? 0xEE : result;
}

// Objects whose loggers call the next object of a ring, each on its own
// thread, all at once: each thread holds its object and waits for the next,
// a cycle of waits. The call that would close it is refused with its text,
// and the rest end as if that call had not been made.
class LoggerRingTest : public ThreadTest, public ::testing::WithParamInterface<int> {};

TEST_P(LoggerRingTest, TheCallThatWouldCloseTheCycleIsRefusedAndEveryCallEnds) {
  const int size = GetParam();
  Meeting meeting(size);
  std::vector<std::unique_ptr<Korvane>> objects;
  std::vector<std::unique_ptr<RingLogger>> loggers;
  for (int index = 0; index < size; ++index) {
    objects.push_back(std::make_unique<Korvane>());
    loggers.push_back(std::make_unique<RingLogger>());
    std::wstring error;
    ASSERT_EQ(objects.back()->Init(error), 1) << Narrow(error);
  }
  for (int index = 0; index < size; ++index) {
    loggers[index]->meeting = &meeting;
    loggers[index]->next = objects[(index + 1) % size].get();
    loggers[index]->call = ReadStatus;
    objects[index]->SetLogger(loggers[index].get());
  }
  std::vector<unsigned char> outer(size, 0xFF);
  std::vector<std::wstring> outerErrors(size);
  std::vector<std::thread> threads;
  for (int index = 0; index < size; ++index) {
    threads.emplace_back([&, index] { outer[index] = ReadStatus(*objects[index], outerErrors[index]); });
  }
  for (std::thread& thread : threads) thread.join();

  int refused = 0;
  for (int index = 0; index < size; ++index) {
    EXPECT_EQ(outer[index], 1) << Narrow(outerErrors[index]);
    if (loggers[index]->nested == 0) {
      ++refused;
      EXPECT_EQ(loggers[index]->nestedError, kWouldWaitForEver);
    } else {
      EXPECT_EQ(loggers[index]->nested, 1) << Narrow(loggers[index]->nestedError);
    }
  }
  EXPECT_EQ(refused, 1);
  // Every object is free and whole afterwards.
  for (int index = 0; index < size; ++index) {
    std::wstring error;
    EXPECT_EQ(ReadStatus(*objects[index], error), 1) << Narrow(error);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LoggerRingTest, ::testing::Values(2, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "Objects";
                         });

static_assert(noexcept(std::declval<Korvane&>().SetLogger(nullptr)), "SetLogger throws nothing");

// The same cycle closed by SetLogger, which returns nothing: it never waits
// for ever either, and the logger it sets is the object's from then on,
// whichever of the two calls came last.
TEST_F(ThreadTest, SetLoggerInACycleOfWaitsSetsTheLoggerAndEnds) {
  Meeting meeting(2);
  Korvane first;
  Korvane second;
  RingLogger firstLogger;
  RingLogger secondLogger;
  RingLogger replacement;
  replacement.fired = true;  // only counts
  std::wstring error;
  ASSERT_EQ(first.Init(error), 1);
  ASSERT_EQ(second.Init(error), 1);
  firstLogger.meeting = &meeting;
  firstLogger.next = &second;
  firstLogger.call = [&replacement](Korvane& korvane, std::wstring&) -> unsigned char {
    korvane.SetLogger(&replacement);
    return 1;
  };
  secondLogger.meeting = &meeting;
  secondLogger.next = &first;
  secondLogger.call = ReadStatus;
  first.SetLogger(&firstLogger);
  second.SetLogger(&secondLogger);

  unsigned char firstOuter = 0xFF;
  unsigned char secondOuter = 0xFF;
  std::wstring firstError;
  std::wstring secondError;
  std::thread one([&] { firstOuter = ReadStatus(first, firstError); });
  std::thread two([&] { secondOuter = ReadStatus(second, secondError); });
  one.join();
  two.join();

  EXPECT_EQ(firstOuter, 1) << Narrow(firstError);
  EXPECT_EQ(secondOuter, 1) << Narrow(secondError);
  if (secondLogger.nested == 0) {
    EXPECT_EQ(secondLogger.nestedError, kWouldWaitForEver);
  } else {
    EXPECT_EQ(secondLogger.nested, 1) << Narrow(secondLogger.nestedError);
  }
  const long before = secondLogger.messages;
  const long replacementBefore = replacement.messages;
  EXPECT_EQ(ReadStatus(second, error), 1);
  EXPECT_EQ(secondLogger.messages, before);
  EXPECT_GT(replacement.messages, replacementBefore);
}

}  // namespace
