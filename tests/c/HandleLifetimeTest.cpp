// Handles used wrongly, through korvane_c.h alone: destroyed twice, called
// after destruction, destroyed while other threads are inside calls or from
// inside their own logger, values korvane_create never made. Each is refused
// with KORVANE_MISUSE (and a text where the call has room for one), never
// undefined behaviour: the sanitizer builds run these too.
#include "korvane/korvane_c.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ControlMachine.h"
#include "PlatformFixture.h"

namespace {

const char* const kFwPath =
    "func_01&ven_abcd&dev_1234/espeakers/Subpaths/Modules/{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}/MFX";
const std::string kDestroyed = "korvane_c: the handle was destroyed";
const std::string kBeingDestroyed = "korvane_c: the handle is being destroyed";
const std::string kNeverMade = "korvane_c: the handle is not one that korvane_create made";

class HandleLifetimeTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    control_machine::AddDspSpeakers(*machine);
  }

  static korvane_handle* Created() {
    korvane_handle* handle = korvane_create();
    EXPECT_NE(handle, nullptr);
    char error[256] = "";
    EXPECT_EQ(korvane_init(handle, error, sizeof error, nullptr), KORVANE_OK) << error;
    return handle;
  }
};

// Every entry point that takes a handle, with an error buffer where it has one.
struct Call {
  const char* name;
  korvane_result (*call)(korvane_handle* handle, char* error, size_t size);
};

uint8_t gByte = 0;
korvane_module gRecord{};

const Call kCalls[] = {
    {"init", [](korvane_handle* h, char* e, size_t n) { return korvane_init(h, e, n, nullptr); }},
    {"set_parameters",
     [](korvane_handle* h, char* e, size_t n) {
       return korvane_set_parameters(h, kFwPath, "12", &gByte, 1, e, n, nullptr);
     }},
    {"get_parameters",
     [](korvane_handle* h, char* e, size_t n) {
       return korvane_get_parameters(h, kFwPath, "12", &gByte, 1, e, n, nullptr);
     }},
    {"read_parameters",
     [](korvane_handle* h, char* e, size_t n) {
       uint64_t size = 1;
       return korvane_read_parameters(h, kFwPath, "12", &gByte, &size, e, n, nullptr);
     }},
    {"set_module_status",
     [](korvane_handle* h, char* e, size_t n) { return korvane_set_module_status(h, kFwPath, 1, e, n, nullptr); }},
    {"get_module_status",
     [](korvane_handle* h, char* e, size_t n) {
       return korvane_get_module_status(h, kFwPath, &gByte, e, n, nullptr);
     }},
    {"catalogue",
     [](korvane_handle* h, char* e, size_t n) { return korvane_catalogue(h, nullptr, nullptr, e, n, nullptr); }},
    {"catalogue_module",
     [](korvane_handle* h, char* e, size_t n) { return korvane_catalogue_module(h, 0, &gRecord, e, n, nullptr); }},
};

// What each entry point answers for `handle`: the result, the text (the
// logger call has none) and the size the text needs.
void ExpectRefused(korvane_handle* handle, const std::string& text) {
  for (const Call& call : kCalls) {
    SCOPED_TRACE(call.name);
    char error[128] = "untouched";
    EXPECT_EQ(call.call(handle, error, sizeof error), KORVANE_MISUSE);
    EXPECT_EQ(error, text);
  }
  EXPECT_EQ(korvane_set_logger(handle, nullptr, nullptr), KORVANE_MISUSE);
}

TEST_F(HandleLifetimeTest, ADestroyedHandleIsRefusedByEveryCallAndByASecondDestroy) {
  korvane_handle* handle = Created();
  ASSERT_EQ(korvane_destroy(handle), KORVANE_OK);
  ExpectRefused(handle, kDestroyed);
  EXPECT_EQ(korvane_destroy(handle), KORVANE_MISUSE);
  // Null is ignored, as free ignores it.
  EXPECT_EQ(korvane_destroy(nullptr), KORVANE_OK);
}

// The handles made after a destroy, which reuse its room, never make the
// destroyed one live again.
TEST_F(HandleLifetimeTest, ADestroyedHandleStaysDestroyedWhateverIsCreatedLater) {
  korvane_handle* gone = Created();
  ASSERT_EQ(korvane_destroy(gone), KORVANE_OK);
  std::vector<korvane_handle*> later;
  for (int i = 0; i < 8; ++i) later.push_back(Created());
  EXPECT_EQ(std::count(later.begin(), later.end(), gone), 0);
  ExpectRefused(gone, kDestroyed);
  for (korvane_handle* handle : later) {
    size_t count = 0;
    EXPECT_EQ(korvane_catalogue(handle, &count, nullptr, nullptr, 0, nullptr), KORVANE_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(korvane_destroy(handle), KORVANE_OK);
  }
}

TEST_F(HandleLifetimeTest, ValuesKorvaneCreateNeverMadeAreRefused) {
  korvane_handle* live = Created();
  int local = 0;
  const auto value = reinterpret_cast<std::uintptr_t>(live);
  korvane_handle* const never[] = {
      reinterpret_cast<korvane_handle*>(&local),                                  // an address
      reinterpret_cast<korvane_handle*>(std::uintptr_t{0x1234}),                  // a slot never made
      reinterpret_cast<korvane_handle*>(value + (std::uintptr_t{1} << 32)),       // a generation not yet given
      reinterpret_cast<korvane_handle*>(value & ~std::uintptr_t{0xFFFFFFFF}),     // no slot at all
      reinterpret_cast<korvane_handle*>(~std::uintptr_t{0}),
  };
  for (korvane_handle* handle : never) {
    SCOPED_TRACE(reinterpret_cast<std::uintptr_t>(handle));
    ExpectRefused(handle, kNeverMade);
    EXPECT_EQ(korvane_destroy(handle), KORVANE_MISUSE);
  }
  EXPECT_EQ(korvane_destroy(live), KORVANE_OK);
}

// A logger that holds its call open until the destroy on the main thread
// has begun, which it sees when its own calls back into the handle are
// refused; the outer call then completes on an object that is still whole.
struct HeldCall {
  korvane_handle* handle = nullptr;
  std::atomic<bool> inside{false};
  std::string refusal;
  static void KORVANE_C_CALL Log(void* context, unsigned char, const char* text, size_t) {
    auto* self = static_cast<HeldCall*>(context);
    if (std::strncmp(text, "Korvane DLL: GetModuleStatus() called", 37) != 0 || self->inside.exchange(true)) return;
    for (long tries = 0; tries < 100000000; ++tries) {
      char error[128] = "";
      if (korvane_catalogue(self->handle, nullptr, nullptr, error, sizeof error, nullptr) == KORVANE_MISUSE) {
        self->refusal = error;
        return;
      }
      std::this_thread::yield();
    }
  }
};

TEST_F(HandleLifetimeTest, DestroyWaitsForACallInsideAndRefusesNewOnesMeanwhile) {
  HeldCall held;
  held.handle = Created();
  ASSERT_EQ(korvane_set_logger(held.handle, &HeldCall::Log, &held), KORVANE_OK);
  korvane_result result = KORVANE_FAILED;
  uint8_t status = 7;
  std::thread caller([&] {
    char error[256] = "";
    result = korvane_get_module_status(held.handle, kFwPath, &status, error, sizeof error, nullptr);
  });
  while (!held.inside.load()) std::this_thread::yield();
  EXPECT_EQ(korvane_destroy(held.handle), KORVANE_OK);
  caller.join();
  EXPECT_EQ(held.refusal, kBeingDestroyed);
  EXPECT_EQ(result, KORVANE_OK);
  EXPECT_EQ(status, 1);
  ExpectRefused(held.handle, kDestroyed);
}

// Threads calling in a loop while the handle is destroyed: each call either
// happens whole or is refused, and once destroy has returned every call is.
TEST_F(HandleLifetimeTest, ThreadsCallingWhileTheHandleIsDestroyedAreRefusedCleanly) {
  korvane_handle* handle = Created();
  constexpr int kThreads = 4;
  std::atomic<int> started{0};
  std::atomic<int> wrong{0};
  std::vector<std::string> last(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      bool counted = false;
      for (;;) {
        char error[256] = "";
        uint8_t status = 0;
        const korvane_result result = t % 2 == 0
            ? korvane_get_module_status(handle, kFwPath, &status, error, sizeof error, nullptr)
            : korvane_catalogue(handle, nullptr, nullptr, error, sizeof error, nullptr);
        if (!counted) {
          counted = true;
          ++started;
        }
        if (result == KORVANE_OK) continue;
        if (result != KORVANE_MISUSE || (error != kDestroyed && error != kBeingDestroyed)) ++wrong;
        last[t] = error;
        return;
      }
    });
  }
  while (started.load() < kThreads) std::this_thread::yield();
  EXPECT_EQ(korvane_destroy(handle), KORVANE_OK);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  for (const std::string& text : last) EXPECT_TRUE(text == kDestroyed || text == kBeingDestroyed) << text;
  ExpectRefused(handle, kDestroyed);
}

TEST_F(HandleLifetimeTest, TwoThreadsDestroyingOneHandleOneSucceeds) {
  // Not initialised: COM, entered here, would be left on this thread alone.
  korvane_handle* handle = korvane_create();
  std::atomic<bool> go{false};
  korvane_result results[2] = {KORVANE_FAILED, KORVANE_FAILED};
  std::thread first([&] {
    while (!go.load()) std::this_thread::yield();
    results[0] = korvane_destroy(handle);
  });
  std::thread second([&] {
    while (!go.load()) std::this_thread::yield();
    results[1] = korvane_destroy(handle);
  });
  go = true;
  first.join();
  second.join();
  std::sort(std::begin(results), std::end(results));
  EXPECT_EQ(results[0], KORVANE_MISUSE);
  EXPECT_EQ(results[1], KORVANE_OK);
}

// From inside its own logger the handle is inside one of its calls: destroying
// it there is refused and changes nothing. Another handle may be destroyed
// there.
struct DestroyingLogger {
  korvane_handle* own = nullptr;
  korvane_handle* other = nullptr;
  korvane_result ownResult = KORVANE_FAILED;
  korvane_result otherResult = KORVANE_FAILED;
  static void KORVANE_C_CALL Log(void* context, unsigned char, const char* text, size_t) {
    auto* self = static_cast<DestroyingLogger*>(context);
    if (std::strcmp(text, "Korvane DLL: Init() completed successfully.") != 0) return;
    self->ownResult = korvane_destroy(self->own);
    self->otherResult = korvane_destroy(self->other);
  }
};

TEST_F(HandleLifetimeTest, DestroyFromInsideItsOwnLoggerIsRefused) {
  DestroyingLogger logger;
  logger.own = korvane_create();
  logger.other = korvane_create();
  ASSERT_EQ(korvane_set_logger(logger.own, &DestroyingLogger::Log, &logger), KORVANE_OK);
  char error[256] = "";
  EXPECT_EQ(korvane_init(logger.own, error, sizeof error, nullptr), KORVANE_OK) << error;
  EXPECT_EQ(logger.ownResult, KORVANE_MISUSE);
  EXPECT_EQ(logger.otherResult, KORVANE_OK);
  ExpectRefused(logger.other, kDestroyed);
  // The handle is as it was: calls work, and destroying it outside works.
  size_t count = 0;
  EXPECT_EQ(korvane_catalogue(logger.own, &count, nullptr, error, sizeof error, nullptr), KORVANE_OK) << error;
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(korvane_set_logger(logger.own, nullptr, nullptr), KORVANE_OK);
  EXPECT_EQ(korvane_destroy(logger.own), KORVANE_OK);
}

}  // namespace
