// Task memory and PropVariantClear, as the ledger sees them.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "PlatformFixture.h"
#include "winsim/Machine.h"

namespace {

class TaskMemoryTest : public PlatformTest {};

TEST_F(TaskMemoryTest, BlocksAreCountedUntilFreed) {
  // A size of zero still has to give a real block, which is counted and must be freed like any
  // other.
  void* empty = CoTaskMemAlloc(0);
  void* other = CoTaskMemAlloc(0);
  void* sized = CoTaskMemAlloc(64);
  ASSERT_NE(empty, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_NE(sized, nullptr);
  EXPECT_NE(empty, other);  // even empty blocks are distinct
  std::memset(sized, 0xAB, 64);
  EXPECT_EQ(winsim::Ledger().coTaskMemBlocks, 3);
  CoTaskMemFree(empty);
  CoTaskMemFree(other);
  CoTaskMemFree(sized);
  // Freeing null does nothing: counting it would take the ledger to -1.
  CoTaskMemFree(nullptr);
  EXPECT_EQ(winsim::Ledger().coTaskMemBlocks, 0);
}

template <class T>
T* TaskCopy(const T* source, std::size_t count) {
  // The block comes from the task allocator because PropVariantClear gives it back there. The
  // count is in elements, so text has to include its terminator: "text" needs 5. The bytes are
  // copied as they are, which suits plain data types only.
  auto* copy = static_cast<T*>(CoTaskMemAlloc(count * sizeof(T)));
  std::memcpy(copy, source, count * sizeof(T));
  return copy;
}

struct ClearCase {
  const char* name;
  // A plain function pointer, so the lambdas in the cases below cannot capture anything.
  void (*fill)(PROPVARIANT&);
  friend std::ostream& operator<<(std::ostream& out, const ClearCase& c) { return out << c.name; }
};

class PropVariantClearTest : public PlatformTest, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(PropVariantClearTest, FreesWhatTheVariantOwnsAndEmptiesIt) {
  PROPVARIANT value;
  PropVariantInit(&value);
  // The case sets the type and hands over any memory it allocates. From then on the variant owns
  // it, and the test itself frees nothing.
  GetParam().fill(value);
  EXPECT_EQ(PropVariantClear(&value), S_OK);
  PROPVARIANT zeroed;
  std::memset(&zeroed, 0, sizeof(zeroed));
  // Comparing all bytes also covers the reserved fields and the whole union, so resetting the type
  // alone would not pass.
  EXPECT_EQ(std::memcmp(&value, &zeroed, sizeof(value)), 0);
  // The fixture's ledger check tells whether the owned memory went back.
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PropVariantClearTest,
    ::testing::Values(ClearCase{"Empty", [](PROPVARIANT&) {}},
                      ClearCase{"Dword",
                                [](PROPVARIANT& v) {
                                  // The number lies in the variant itself, so there is nothing to
                                  // free.
                                  v.vt = VT_UI4;
                                  v.ulVal = 7;
                                }},
                      ClearCase{"WideText",
                                [](PROPVARIANT& v) {
                                  v.vt = VT_LPWSTR;
                                  v.pwszVal = TaskCopy(L"text", 5);
                                }},
                      ClearCase{"NarrowText",
                                [](PROPVARIANT& v) {
                                  v.vt = VT_LPSTR;
                                  v.pszVal = TaskCopy("text", 5);
                                }},
                      ClearCase{"Blob",
                                [](PROPVARIANT& v) {
                                  static const BYTE bytes[] = {1, 2, 3};
                                  v.vt = VT_BLOB;
                                  v.blob.cbSize = 3;
                                  // The variant gets a copy because clearing frees this pointer,
                                  // and the static array was never allocated.
                                  v.blob.pBlobData = TaskCopy(bytes, 3);
                                }},
                      ClearCase{"EmptyBlob",
                                [](PROPVARIANT& v) {
                                  // A blob may own nothing: a null pointer with size 0 must clear
                                  // without an error.
                                  v.vt = VT_BLOB;
                                  v.blob.cbSize = 0;
                                  v.blob.pBlobData = nullptr;
                                }},
                      ClearCase{"Clsid",
                                [](PROPVARIANT& v) {
                                  static const GUID guid{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
                                  v.vt = VT_CLSID;
                                  // The variant holds only a pointer to the GUID, so the 16 bytes
                                  // are a block of their own to be freed.
                                  v.puuid = TaskCopy(&guid, 1);
                                }}),
    [](const ::testing::TestParamInfo<ClearCase>& info) { return std::string(info.param.name); });

TEST_F(TaskMemoryTest, PropVariantClearRefusesWhatItCannotClear) {
  EXPECT_EQ(PropVariantClear(nullptr), S_OK);  // nothing to clear
  // Neither value is given any data, so the refusal leaves no memory behind. The variant still
  // ends up as VT_EMPTY, although the call reports an error.
  for (const VARTYPE type : {static_cast<VARTYPE>(VT_BSTR), static_cast<VARTYPE>(0x7ffe)}) {
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = type;
    EXPECT_EQ(PropVariantClear(&value), STG_E_INVALIDPARAMETER) << type;
    EXPECT_EQ(value.vt, VT_EMPTY) << type;
  }
}

}  // namespace
