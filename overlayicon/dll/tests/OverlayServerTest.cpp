// The overlay library loaded as a file manager loads it: the six
// identifiers' icons and answers, their class objects, the module's
// resources and the machine-wide registration.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "NuExplorer/ExplorerManager/ShellMessages/tests/MainPipeStandIn.h"
#include "Platform/Com/tests/ServerLibrary.h"
#include "Platform/Dialog/Resources.h"
#include "Platform/Gdi/Capture.h"
#include "Platform/Gdi/Icons.h"
#include "Platform/Shell/ShellExtension.h"
#include "Platform/Win32/Module.h"
#include "Platform/Win32/ResourceModule.h"
#include "testsupport/Privileged.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

// AddressSanitizer calls this function by its fixed name at startup. Level 1 reports two globals
// of the same name only when their sizes differ, so the duplicate copies described below pass.
extern "C" const char* __asan_default_options() {
  // The library and this program both hold the platform layer; the
  // library's references bind to this program's copy.
  return "detect_odr_violation=1";
}

namespace {

using com_test::Dump;
using com_test::ServerLibrary;
using Lines = std::vector<std::u16string>;

// The expected values of one identifier, written out again instead of being taken from the
// library, so that a changed id or icon there fails the tests.
struct Identifier {
  CLSID clsid;
  // The same id as clsid in the text form the registry uses; the two must be changed together.
  const char16_t* clsidText;
  int icon;
  // The name of the registration key without its leading spaces, which MachineRegistration adds.
  const char16_t* name;
  // Whether the registration writes a Programmable key below the class.
  bool programmable;
};

const Identifier kIdentifiers[] = {
    {{0x0271CD2C, 0x160E, 0x4AC9, {0x83, 0xAF, 0xFE, 0x75, 0x8C, 0xCD, 0x43, 0x2C}},
     u"{0271CD2C-160E-4AC9-83AF-FE758CCD432C}", 214, u"TAVVOKELMODRIVE01.LockOverlayIcon", false},
    {{0xB84A0321, 0xE38D, 0x4D02, {0x86, 0x77, 0x6B, 0x92, 0xB3, 0xCC, 0xD1, 0x62}},
     u"{B84A0321-E38D-4D02-8677-6B92B3CCD162}", 213, u"TAVVOKELMODRIVE03.ReadonlyOverlayIcon", false},
    {{0x7E78B7FC, 0x4C7C, 0x4BD0, {0x9D, 0xAD, 0xB3, 0xAD, 0x17, 0x33, 0x99, 0x40}},
     u"{7E78B7FC-4C7C-4BD0-9DAD-B3AD17339940}", 212, u"TAVVOKELMODRIVE04.MemberReceivedOverlayIcon", true},
    {{0xA1B45D9D, 0xD316, 0x4E81, {0xA8, 0xC2, 0x04, 0x2E, 0x43, 0x1A, 0xAF, 0x7D}},
     u"{A1B45D9D-D316-4E81-A8C2-042E431AAF7D}", 211, u"TAVVOKELMODRIVE05.MemberSharedOverlayIcon", false},
    {{0x4D488FC2, 0xEC3C, 0x498C, {0x87, 0xA7, 0x8D, 0xAD, 0xDA, 0x05, 0x37, 0x30}},
     u"{4D488FC2-EC3C-498C-87A7-8DADDA053730}", 209, u"TAVVOKELMODRIVE06.UrlShareOverlayIcon", true},
    {{0xC9D0E1F2, 0xA3B4, 0x6C7D, {0x0E, 0x1F, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E, 0x8F}},
     u"{C9D0E1F2-A3B4-6C7D-0E1F-3A4B5C6D7E8F}", 218, u"TAVVOKELMODRIVE08.AccessRestrictionOverlayIcon", true},
};
// A class this library does not serve, used to check that it is refused.
const CLSID kRightClickMenu = {0x25B296F9, 0x2EDD, 0x4F50, {0xBF, 0x8E, 0x80, 0x40, 0x95, 0x86, 0x46, 0x00}};
constexpr char16_t kOverlayKey[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers";

// The library once per process, its runtime and data folders temporary.
ServerLibrary& Library() {
  // The order matters: the folders exist and the variables are set before the library is loaded.
  // Statics are destroyed in reverse, so the library object goes before the variables and folders
  // it depends on.
  static testsupport::TempDir data("kd-overlay-data");
  static testsupport::TempDir runtime("kd-overlay-lib-run");
  static testsupport::ScopedEnv dataEnv("XDG_DATA_HOME", data.Path().c_str());
  static testsupport::ScopedEnv runEnv("XDG_RUNTIME_DIR", runtime.Path().c_str());
  static ServerLibrary library(KD_OVERLAY_ICON_LIBRARY);
  return library;
}

std::u16string ModulePath() {
  char16_t path[4096] = {};
  GetModuleFileNameW(Library().module, path, 4096);
  return path;
}

// Makes an identifier through its class object, as a host would. The caller owns the one reference
// returned and must release it, or the later checks that the library can be unloaded fail.
IShellIconOverlayIdentifier* NewIdentifier(const CLSID& clsid) {
  IClassFactory* factory = Library().Factory(clsid);
  void* object = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IShellIconOverlayIdentifier, &object), S_OK);
  factory->Release();
  return static_cast<IShellIconOverlayIdentifier*>(object);
}

// Gives each test a fresh configuration folder. The library is loaded once and shared, so its
// drive view, made at the first GetOverlayInfo or IsMemberOf call, lives on from test to test.
class OverlayServerTest : public ::testing::Test {
 protected:
  void SetUp() override { Library(); }
  // Declared before m_env, which takes its path; members are built in this order.
  testsupport::TempDir m_config{"kd-overlay-reg"};
  testsupport::ScopedEnv m_env{"XDG_CONFIG_HOME", m_config.Path().c_str()};
};

TEST_F(OverlayServerTest, EachIdentifierNamesItsIconInTheLibraryAndStartsTheDriveView) {
  shell_test::MainPipeStandIn main;
  size_t frames = 0;
  for (const Identifier& id : kIdentifiers) {
    SCOPED_TRACE(id.icon);
    IShellIconOverlayIdentifier* overlay = NewIdentifier(id.clsid);
    ASSERT_NE(overlay, nullptr);
    char16_t file[4096] = {};
    int index = 0;
    DWORD flags = 0;
    EXPECT_EQ(overlay->GetOverlayInfo(file, 4096, &index, &flags), S_OK);
    EXPECT_EQ(std::u16string(file), ModulePath());
    EXPECT_EQ(index, -id.icon);
    EXPECT_EQ(flags, static_cast<DWORD>(ISIOI_ICONFILE | ISIOI_ICONINDEX));
    // Starts at -1 so that the 0 checked below must have been written by the call.
    int priority = -1;
    EXPECT_EQ(overlay->GetPriority(&priority), S_OK);
    EXPECT_EQ(priority, 0);
    // One start message per call.
    ASSERT_TRUE(main.WaitFor(++frames));
    EXPECT_NE(main.Frames().back().payload.size(), 0u);
    // Before the main program pushed its drives nothing is a member.
    EXPECT_EQ(overlay->IsMemberOf(u"W:\\My Drive\\a.txt", 0), S_FALSE);
    // A null path is answered before the drive view is asked.
    EXPECT_EQ(overlay->IsMemberOf(nullptr, 0), S_FALSE);
    overlay->Release();
  }
  // Six calls and six frames also show that IsMemberOf sent nothing: the drive is not listed, so
  // QueryAttribute returns before it connects.
  EXPECT_EQ(main.Frames().size(), 6u);
}

TEST_F(OverlayServerTest, WithoutTheMainProgramEveryIdentifierStillLoads) {
  for (const Identifier& id : kIdentifiers) {
    IShellIconOverlayIdentifier* overlay = NewIdentifier(id.clsid);
    // Deliberately short: GetOverlayInfo passes the capacity on and does not look at the returned
    // length, so a cut path still gives S_OK.
    char16_t file[16] = {};
    int index = 0;
    DWORD flags = 0;
    EXPECT_EQ(overlay->GetOverlayInfo(file, 16, &index, &flags), S_OK);
    EXPECT_EQ(overlay->IsMemberOf(u"W:\\a.txt", 0), S_FALSE);
    overlay->Release();
  }
  // Each identifier locks the module when constructed and unlocks it when destroyed, so S_OK shows
  // that none of them was left behind.
  EXPECT_EQ(Library().canUnloadNow(), S_OK);
}

// An outer object that counts the references given to it.
class Outer : public IUnknown {
 public:
  // The object lives on the test's stack, so a count of 0 deletes nothing. refs starts at 1 for
  // the test itself.
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  int refs = 1;
};

TEST_F(OverlayServerTest, ClassObjectsMakePlainAndAggregatedIdentifiers) {
  void* object = nullptr;
  EXPECT_EQ(Library().getClassObject(kRightClickMenu, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  IClassFactory* factory = Library().Factory(kIdentifiers[0].clsid);
  Outer outer;
  // An aggregated object may be requested only as IUnknown, because the outer object needs the
  // inner IUnknown to control its lifetime.
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IShellIconOverlayIdentifier, &object), CLASS_E_NOAGGREGATION);
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, &object), S_OK);
  factory->Release();
  auto* inner = static_cast<IUnknown*>(object);
  void* overlay = nullptr;
  // Asked through the inner IUnknown, but the reference is added through the overlay interface,
  // which forwards it: outer.refs goes from 1 to 2 and back to 1 on release.
  ASSERT_EQ(inner->QueryInterface(IID_IShellIconOverlayIdentifier, &overlay), S_OK);
  EXPECT_EQ(outer.refs, 2);  // the interface's reference is the outer's
  static_cast<IShellIconOverlayIdentifier*>(overlay)->Release();
  EXPECT_EQ(outer.refs, 1);
  // The outer count is back at 1, but the inner reference still keeps the identifier alive, so the
  // library must stay loaded.
  EXPECT_EQ(Library().canUnloadNow(), S_FALSE);
  // The last inner reference: m_refs reaches 0, the identifier is deleted and the module is
  // unlocked.
  inner->Release();
  EXPECT_EQ(Library().canUnloadNow(), S_OK);
}

TEST_F(OverlayServerTest, TheModuleCarriesItsStringAndIconGroups) {
  const HMODULE module = Library().module;
  WCHAR text[64];
  ASSERT_GT(LoadStringW(module, 100, text, 64), 0);
  EXPECT_EQ(std::u16string(text), u"PCOverlayIcon");
  // Covers more than the identifiers use: 201, for example, belongs to none of the six but must
  // still be present.
  for (int group : {201, 203, 204, 205, 206, 207, 208, 209, 210, 211, 212, 213, 214, 216, 218}) {
    SCOPED_TRACE(group);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(group), RT_GROUP_ICON);
    ASSERT_NE(found, nullptr);
    const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
    // An icon group starts with three 16-bit values: reserved, type and image count. Byte 4 is
    // therefore the low byte of the count.
    ASSERT_EQ(bytes[4], 4);  // four images
    for (int size : {16, 32, 48, 256}) {
      // The width check below shows that each size is delivered as requested.
      HICON icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(group), IMAGE_ICON, size, size, 0));
      ASSERT_NE(icon, nullptr) << size;
      Platform::Pixels pixels;
      ASSERT_TRUE(Platform::CaptureIcon(icon, &pixels));
      EXPECT_EQ(pixels.width, size);
      // Loaded without LR_SHARED, so the test owns the icon and must destroy it.
      DestroyIcon(icon);
    }
  }
}

// Builds the dump expected below the overlay key: for each identifier one line for its key and one
// for the default value holding the class id. The leading spaces are part of the key name and must
// match exactly.
Lines MachineRegistration(const std::u16string& module) {
  Lines lines;
  for (const Identifier& id : kIdentifiers) {
    const std::u16string key = std::u16string(u"               ") + id.name;
    lines.push_back(key);
    lines.push_back(key + u"\\@ = s '" + id.clsidText + u"'");
  }
  // Both this list and the dump are sorted, so the order in which keys are enumerated does not
  // matter.
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_F(OverlayServerTest, MachineRegistrationAndItsUndoing) {
  if (::geteuid() != 0) KD_SKIP_UNPRIVILEGED("the machine hives are written by root only");
  testsupport::TempDir machine("kd-overlay-machine");
  // Moves the machine hives into a temporary folder, so that registering leaves the real ones
  // alone. The empty root at the end of the test ends this.
  Platform::SetRegistryMachineRoot(machine.Path());
  ASSERT_EQ(Library().registerServer(), S_OK);
  Lines overlays = Dump(HKEY_LOCAL_MACHINE, kOverlayKey);
  std::sort(overlays.begin(), overlays.end());
  EXPECT_EQ(overlays, MachineRegistration(ModulePath()));
  Lines classes = Dump(HKEY_CLASSES_ROOT, u"CLSID");
  for (const Identifier& id : kIdentifiers) {
    SCOPED_TRACE(Platform::Utf16ToUtf8(id.name));
    const std::u16string key = id.clsidText;
    EXPECT_NE(std::find(classes.begin(), classes.end(), key + u"\\InprocServer32\\@ = s '" + ModulePath() + u"'"),
              classes.end());
    EXPECT_NE(std::find(classes.begin(), classes.end(), key + u"\\InprocServer32\\ThreadingModel = s 'Apartment'"),
              classes.end());
    // Compares presence with the flag, so a missing Programmable key fails as well as an
    // unexpected one.
    EXPECT_EQ(std::find(classes.begin(), classes.end(), key + u"\\Programmable") != classes.end(), id.programmable);
  }
  // The script no class uses is never run.
  for (const std::u16string& line : classes) EXPECT_EQ(line.find(u"2D4A2FE1"), std::u16string::npos);
  // The names in the table go from 06 to 08, so no key may carry the number between them.
  for (const std::u16string& line : overlays) EXPECT_EQ(line.find(u"07."), std::u16string::npos);
  ASSERT_EQ(Library().unregisterServer(), S_OK);
  // Unregistering must remove the keys themselves and not only their values, as either would show
  // in the dump.
  EXPECT_TRUE(Dump(HKEY_LOCAL_MACHINE, kOverlayKey).empty());
  EXPECT_TRUE(Dump(HKEY_CLASSES_ROOT, u"CLSID").empty());

  // A key nobody may change makes a step fail: the installation is undone.
  HKEY key = nullptr;
  // Creates the key if unregistering removed it, so that its folder exists for the permission
  // change below.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kOverlayKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // The registry keeps each key as a folder named "k_" and the key's name in lower case:
  // "Explorer" becomes "k_explorer".
  const std::string folder = machine.Path() +
                             "/HKLM/k_software/k_microsoft/k_windows/k_currentversion/k_explorer/"
                             "k_shelliconoverlayidentifiers";
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  EXPECT_TRUE(FAILED(Library().install(TRUE, nullptr)));
  // An empty class tree shows that the failed installation left no class entries behind.
  EXPECT_TRUE(Dump(HKEY_CLASSES_ROOT, u"CLSID").empty());
  ::chmod(folder.c_str(), 0755);
  Platform::SetRegistryMachineRoot("");
}

}  // namespace
