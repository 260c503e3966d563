/*
 * Checks that an address is mapped to the module holding it, and that clipboard text is read or
 * comes back empty when there is none or the clipboard is busy. Module handles are compared with
 * each other and with what dladdr reports.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <future>
#include <thread>

#include "OrbCommon/SystemInfo.h"
#include "Platform/Window/Clipboard.h"

using namespace OrbCommon;

namespace {
int LocalFunction() { return 7; }
int g_localData = 0;
}  // namespace

TEST(SystemInfo, ModuleHandleIsTheLoadAddressOfTheHoldingModule) {
  // The library is linked into the test program: both are one module.
  const HMODULE self = GetCurrentModuleHandle(nullptr);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(GetCurrentModuleHandle(reinterpret_cast<const void*>(&LocalFunction)), self);
  EXPECT_EQ(GetCurrentModuleHandle(&g_localData), self);

  // Code of a shared library belongs to that library's module.
  const void* libmCode = reinterpret_cast<const void*>(static_cast<double (*)(double)>(&::cos));
  const HMODULE libm = GetCurrentModuleHandle(libmCode);
  ASSERT_NE(libm, nullptr);
  EXPECT_NE(libm, self);
  Dl_info info{};
  ASSERT_NE(::dladdr(libmCode, &info), 0);
  EXPECT_EQ(static_cast<void*>(libm), info.dli_fbase);
}

TEST(SystemInfo, AddressOutsideEveryModuleGivesNull) {
  // A stack address is valid memory but lies in no loaded module, unlike g_localData above.
  int onTheStack = 0;
  EXPECT_EQ(GetCurrentModuleHandle(&onTheStack), nullptr);
  EXPECT_EQ(GetCurrentModuleHandle(reinterpret_cast<const void*>(0x10)), nullptr);
}

TEST(SystemInfo, ClipboardText) {
  EXPECT_EQ(GetClipboardText(), CString()) << "an empty clipboard";
  Platform::SetClipboardSource([] { return Platform::ClipboardContents{u"붙여 넣기", std::nullopt}; });
  EXPECT_EQ(GetClipboardText(), CString(u"붙여 넣기"));
  // Held open by another thread: the text is empty.
  std::promise<void> opened, done;
  std::thread holder([&] {
    OpenClipboard(nullptr);
    opened.set_value();
    done.get_future().wait();
    CloseClipboard();
  });
  opened.get_future().wait();
  EXPECT_EQ(GetClipboardText(), CString());
  done.set_value();
  holder.join();
  Platform::SetClipboardSource(nullptr);
}
