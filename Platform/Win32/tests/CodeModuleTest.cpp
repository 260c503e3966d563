// Shared libraries loaded as code and their exports.
#include <gtest/gtest.h>

#include "Platform/Win32/CodeModule.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/Module.h"

namespace {

TEST(CodeModuleTest, LoadsALibraryAndFindsItsExports) {
  HMODULE math = LoadLibraryW(u"C:\\lib\\x86_64-linux-gnu\\libm.so.6");
  ASSERT_NE(math, nullptr) << Platform::LastLoadError();
  FARPROC cosine = GetProcAddress(math, "cos");
  ASSERT_NE(cosine, nullptr);
  // The handle is the library's load base, as the address lookup gives it.
  HMODULE owner = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(cosine), &owner));
  EXPECT_EQ(owner, math);
  EXPECT_EQ(GetProcAddress(math, "no_such_export"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(127));
}

TEST(CodeModuleTest, FailuresSayWhat) {
  EXPECT_EQ(LoadLibraryW(u"C:\\no\\such\\library.so"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_NE(std::string(Platform::LastLoadError()), "");
  EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
  EXPECT_EQ(GetProcAddress(GetModuleHandleW(nullptr), "main"), nullptr);  // not loaded by LoadLibraryW
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

}  // namespace
