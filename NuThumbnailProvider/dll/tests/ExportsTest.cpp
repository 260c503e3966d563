// The thumbnail provider loaded as a thumbnail host loads it, without a
// main program: its three exports.
#include <gtest/gtest.h>

#include "Platform/Gdi/GdiTypes.h"
#include "Platform/Win32/CodeModule.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

extern "C" const char* __asan_default_options() {
  // The library and this program both hold the platform layer; the
  // library's references bind to this program's copy.
  return "detect_odr_violation=1";
}

namespace {

using SumFn = UINT (*)(UINT, UINT);
using InitializeFn = HRESULT (*)(LPCWSTR, DWORD);
using GetThumbnailFn = HRESULT (*)(UINT, HBITMAP*, int*);

TEST(ThumbnailExportsTest, WithoutTheMainProgramNoItemIsServed) {
  testsupport::TempDir runtime("kd-thumb-lib-run"), data("kd-thumb-lib-data");
  testsupport::ScopedEnv runEnv("XDG_RUNTIME_DIR", runtime.Path().c_str());
  testsupport::ScopedEnv dataEnv("XDG_DATA_HOME", data.Path().c_str());
  HMODULE library = LoadLibraryW(Platform::FromNativePath(KD_THUMBNAIL_LIBRARY).c_str());
  ASSERT_NE(library, nullptr) << Platform::LastLoadError();
  auto sum = reinterpret_cast<SumFn>(GetProcAddress(library, "Sum"));
  auto initialize = reinterpret_cast<InitializeFn>(GetProcAddress(library, "Initialize"));
  auto getThumbnail = reinterpret_cast<GetThumbnailFn>(GetProcAddress(library, "GetThumbnail"));
  ASSERT_TRUE(sum && initialize && getThumbnail);
  EXPECT_EQ(sum(0xFFFFFFFFu, 1), 0u);
  EXPECT_EQ(sum(2, 3), 5u);
  EXPECT_EQ(initialize(u"W:\\a.png", 0), static_cast<HRESULT>(0x80004001L));  // E_NOTIMPL
  HBITMAP bitmap = nullptr;
  int alpha = 0;
  EXPECT_EQ(getThumbnail(96, &bitmap, &alpha), S_FALSE);
  EXPECT_EQ(bitmap, nullptr);
  EXPECT_EQ(getThumbnail(96, nullptr, nullptr), S_FALSE);
}

}  // namespace
