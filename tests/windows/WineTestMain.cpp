// The unit tests run as the library does inside a host after Init: on a
// thread in the multithreaded apartment.
#include <gtest/gtest.h>

#include "platform/WinApi.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 2;
  const int result = RUN_ALL_TESTS();
  CoUninitialize();
  return result;
}
