/*
 * Checks how loaded modules are found by address and by name, and how their paths are reported in
 * Windows form. The expected values come from the host itself, through /proc/self/exe and the
 * dynamic loader, so no install location is written into the tests.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/Module.h"
#include "Platform/Win32/PathMap.h"

namespace {
// Gives an address that lies in the test program itself.
int FunctionInThisProgram() { return 42; }
}  // namespace

TEST(Module, ProgramPathInWindowsForm) {
  // readlink adds no terminator; the zeroed array and the byte held back provide one.
  char native[PATH_MAX] = {};
  ASSERT_GT(::readlink("/proc/self/exe", native, sizeof(native) - 1), 0);
  const std::u16string expected = Platform::FromNativePath(native);
  ASSERT_TRUE(expected.starts_with(u"C:\\"));

  WCHAR path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  EXPECT_EQ(std::u16string(path, n), expected);
  EXPECT_EQ(GetModuleFileNameW(GetModuleHandleW(nullptr), path, MAX_PATH), n);

  // Too small on purpose: four characters and the terminator are stored, and the return value is
  // the buffer size 5, not the length of the path.
  WCHAR small[5];
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
  EXPECT_EQ(std::u16string(small), expected.substr(0, 4));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(Module, ModuleOfAnAddress) {
  HMODULE program = GetModuleHandleW(nullptr);
  ASSERT_NE(program, nullptr);
  HMODULE fromCode = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCWSTR>(&FunctionInThisProgram), &fromCode));
  EXPECT_EQ(fromCode, program);

  // libc's own strlen, not an interposed one.
  void* libcHandle = ::dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD only finds a library that is already loaded. The program itself keeps libc in
  // memory, so the strlen address stays valid after dlclose.
  ASSERT_NE(libcHandle, nullptr);
  void* libcStrlen = ::dlsym(libcHandle, "strlen");
  ::dlclose(libcHandle);
  ASSERT_NE(libcStrlen, nullptr);
  HMODULE libc = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, static_cast<LPCWSTR>(libcStrlen), &libc));
  EXPECT_NE(libc, program);
  WCHAR path[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(libc, path, MAX_PATH), 0u);
  std::u16string libcPath(path);
  EXPECT_NE(libcPath.find(u"libc"), std::u16string::npos);
  // Everything after the last backslash, so a bare file name is enough to find a loaded module.
  EXPECT_EQ(GetModuleHandleW(libcPath.substr(libcPath.rfind(u'\\') + 1).c_str()), libc);
  EXPECT_EQ(GetModuleHandleW(u"LIBC.SO.6"), libc);  // names ignore ASCII case

  SetLastError(0);
  EXPECT_EQ(GetModuleHandleW(u"no-such-module.so"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(0x10), path, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  // Starts as non-null so that the null at the end proves the failed call cleared it.
  HMODULE none = reinterpret_cast<HMODULE>(1);
  EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(0x10), &none));
  EXPECT_EQ(none, nullptr);
}
