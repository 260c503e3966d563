// The context-menu library loaded as a file manager loads it: its
// registration per user and per machine, its class object and when it may
// be unloaded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <memory>

#include "Platform/Com/tests/ServerLibrary.h"
#include "Platform/Shell/ShellExtension.h"
#include "Platform/Win32/Module.h"
#include "testsupport/Privileged.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

// The sanitizer runtime finds this function by its unmangled name. Level 1 reports duplicate
// globals only when their sizes differ, so the two equal copies of the platform layer pass.
extern "C" const char* __asan_default_options() {
  // The library and this program both hold the platform layer; the
  // library's references bind to this program's copy.
  return "detect_odr_violation=1";
}

namespace {

using com_test::Dump;
using com_test::ServerLibrary;
using Lines = std::vector<std::u16string>;

// Must equal the class id the library registers; Script106 spells the same id as text.
const CLSID kRightClickMenu = {0x25B296F9, 0x2EDD, 0x4F50, {0xBF, 0x8E, 0x80, 0x40, 0x95, 0x86, 0x46, 0x00}};
// A class this library does not serve, used for the refusal below.
const CLSID kLockOverlay = {0x0271CD2C, 0x160E, 0x4AC9, {0x83, 0xAF, 0xFE, 0x75, 0x8C, 0xCD, 0x43, 0x2C}};

// The library once per process, loaded with its data folder in a
// temporary folder.
ServerLibrary& Library() {
  // The order matters: the folder and the variable must be in place before the library loads and
  // starts. Statics are destroyed in reverse, so the library object goes first and the folder
  // last.
  static testsupport::TempDir data("kd-menu-data");
  static testsupport::ScopedEnv env("XDG_DATA_HOME", data.Path().c_str());
  static ServerLibrary library(KD_CONTEXT_MENU_LIBRARY);
  return library;
}

// The complete registry content expected after registration: 8 lines for the class and 8 for each
// of the four parents, 40 in all. Keys and values are both listed, so a stray entry fails the
// comparison as much as a missing one.
Lines Script106(const std::u16string& module) {
  const std::u16string clsid = u"{25B296F9-2EDD-4F50-BF8E-804095864600}";
  Lines lines = {u"CLSID", u"CLSID\\" + clsid, u"CLSID\\" + clsid + u"\\@ = s 'TavvoKelmoDriveRightClickMenu Class'",
                 u"CLSID\\" + clsid + u"\\InprocServer32",
                 u"CLSID\\" + clsid + u"\\InprocServer32\\@ = s '" + module + u"'",
                 u"CLSID\\" + clsid + u"\\InprocServer32\\ThreadingModel = s 'Apartment'",
                 u"CLSID\\" + clsid + u"\\Version", u"CLSID\\" + clsid + u"\\Version\\@ = s '1.0'"};
  for (const char16_t* parent : {u"*", u"Directory", u"Drive", u"AllFilesystemObjects"}) {
    const std::u16string p = parent;
    lines.push_back(p);
    lines.push_back(p + u"\\ShellEx");
    for (const char16_t* list : {u"ContextMenuHandlers", u"DragDropHandlers"}) {
      lines.push_back(p + u"\\ShellEx\\" + list);
      lines.push_back(p + u"\\ShellEx\\" + list + u"\\TavvoKelmoDriveRightClickMenu");
      lines.push_back(p + u"\\ShellEx\\" + list + u"\\TavvoKelmoDriveRightClickMenu\\@ = s '" + clsid + u"'");
    }
  }
  return lines;
}

// Both sides are sorted before comparing, so the order in which the registry lists its keys does
// not matter.
Lines Sorted(Lines lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Asks for the path of the loaded library, because that is what registration writes under
// InprocServer32.
std::u16string ModulePath() {
  char16_t path[4096] = {};
  GetModuleFileNameW(Library().module, path, 4096);
  return path;
}

// Gives each test its own configuration folder, so keys left by one test cannot reach the exact
// comparisons of another. The members are built before SetUp runs, and the variable is restored
// before its folder is removed.
class ContextMenuServerTest : public ::testing::Test {
 protected:
  void SetUp() override { Library(); }
  testsupport::TempDir m_config{"kd-menu-reg"};
  testsupport::ScopedEnv m_env{"XDG_CONFIG_HOME", m_config.Path().c_str()};
};

TEST_F(ContextMenuServerTest, PerUserInstallWritesTheClassScriptUnderTheUsersClasses) {
  // The argument's letter case must not matter. The second round also installs over the parent
  // keys that the first one left, and has to end with the same tree.
  for (const char16_t* argument : {u"user", u"USER"}) {
    SCOPED_TRACE(Platform::Utf16ToUtf8(argument));
    ASSERT_EQ(Library().install(TRUE, argument), S_OK);
    EXPECT_EQ(Sorted(Dump(HKEY_CURRENT_USER, u"Software\\Classes")), Sorted(Script106(ModulePath())));
    ASSERT_EQ(Library().install(FALSE, argument), S_OK);
    // The handler keys and the class are gone; the NoRemove parents stay.
    Lines left;
    // Four keys for each of the four parents and the bare CLSID key make 17 lines.
    for (const char16_t* parent : {u"*", u"Directory", u"Drive", u"AllFilesystemObjects"}) {
      const std::u16string p = parent;
      left.push_back(p);
      left.push_back(p + u"\\ShellEx");
      left.push_back(p + u"\\ShellEx\\ContextMenuHandlers");
      left.push_back(p + u"\\ShellEx\\DragDropHandlers");
    }
    left.push_back(u"CLSID");
    EXPECT_EQ(Sorted(Dump(HKEY_CURRENT_USER, u"Software\\Classes")), Sorted(left));
  }
}

TEST_F(ContextMenuServerTest, MachineRegistrationWritesTheClassesRoot) {
  if (::geteuid() != 0) KD_SKIP_UNPRIVILEGED("the machine hives are written by root only");
  testsupport::TempDir machine("kd-menu-machine");
  // Redirects the machine hives to a temporary folder, so the test does not write to the real
  // ones; this has to come before registering.
  Platform::SetRegistryMachineRoot(machine.Path());
  EXPECT_EQ(Library().registerServer(), S_OK);
  EXPECT_EQ(Sorted(Dump(HKEY_CLASSES_ROOT, u"")), Sorted(Script106(ModulePath())));
  // A machine registration must leave the user's classes untouched.
  EXPECT_TRUE(Dump(HKEY_CURRENT_USER, u"Software\\Classes").empty());
  EXPECT_EQ(Library().unregisterServer(), S_OK);
  // The dump lists what lies below the key, so an empty result means the class is gone.
  EXPECT_EQ(Dump(HKEY_CLASSES_ROOT, u"CLSID"), Lines{});
  Platform::SetRegistryMachineRoot("");
}

// Walks through what keeps the library loaded, one holder at a time: a class factory, a handler,
// and an explicit server lock.
TEST_F(ContextMenuServerTest, TheClassObjectMakesHandlersAndKeepsTheLibraryLoaded) {
  ServerLibrary& library = Library();
  void* object = nullptr;
  EXPECT_EQ(library.getClassObject(kLockOverlay, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(library.getClassObject(kRightClickMenu, IID_IClassFactory, nullptr), E_POINTER);
  // The two refused requests must not leave a reference behind.
  EXPECT_EQ(library.canUnloadNow(), S_OK);

  IClassFactory* factory = library.Factory(kRightClickMenu);
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(library.canUnloadNow(), S_FALSE);  // the factory is held
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IContextMenu, nullptr), E_POINTER);
  // Any non-null object serves as the outer one, since aggregation is refused outright.
  IUnknown* outer = Platform::CreateFileListDataObject({});
  EXPECT_EQ(factory->CreateInstance(outer, IID_IContextMenu, &object), CLASS_E_NOAGGREGATION);
  outer->Release();
  EXPECT_EQ(object, nullptr);
  // The handler is created before its interfaces are queried, so this failure also has to delete
  // it again; a leaked one would spoil the S_OK expected further down.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &object), E_NOINTERFACE);

  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IContextMenu, &object), S_OK);
  auto* menu = static_cast<IContextMenu*>(object);
  void* init = nullptr;
  EXPECT_EQ(menu->QueryInterface(IID_IShellExtInit, &init), S_OK);
  // The query added a reference; without this release the handler would outlive the last Release
  // below.
  static_cast<IUnknown*>(init)->Release();
  // Released before the check, so that the handler alone holds the library.
  factory->Release();
  EXPECT_EQ(library.canUnloadNow(), S_FALSE);  // the handler lives
  menu->Release();
  EXPECT_EQ(library.canUnloadNow(), S_OK);

  // The lock belongs to the module and not to the factory: it outlasts the first factory and is
  // taken back through a second one.
  factory = library.Factory(kRightClickMenu);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  EXPECT_EQ(library.canUnloadNow(), S_FALSE);  // the explicit lock
  factory = library.Factory(kRightClickMenu);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  EXPECT_EQ(library.canUnloadNow(), S_OK);
}

}  // namespace
