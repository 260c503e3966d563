/*
 * Checks reading and writing of INI files and registry values. The fixture gives each test its own
 * temporary folder and points the home, configuration and temp variables and the registry's
 * machine root at it, so a test starts without values left by another. Tests store data through
 * the wrappers or, for types and malformed bytes, through the raw registry calls, and then read it
 * back. Several defaults are chosen to differ from the stored value, so a fallback cannot pass for
 * a successful read.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "OrbCommon/ModulePath.h"
#include "OrbCommon/Profile.h"
#include "OrbCommon/Registry.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using namespace OrbCommon;

namespace {

class ProfileRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tempDir = std::make_unique<testsupport::TempDir>("kd-orbreg");
    ASSERT_FALSE(m_tempDir->Path().empty());
    m_root = m_tempDir->Path();
    for (const char* sub : {"home", "config", "data", "cache", "runtime", "machine", "tmp"})
      fs::create_directory(m_root / sub);
    setenv("HOME", (m_root / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (m_root / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (m_root / "runtime").c_str(), 1);
    setenv("TMPDIR", (m_root / "tmp").c_str(), 1);
    // The "%TEMP%" case in StringReadsByType expects the folder named by TMPDIR, so an inherited
    // TEMP must not supply another.
    unsetenv("TEMP");
    Platform::SetRegistryMachineRoot((m_root / "machine").string());
    Platform::SetRegistryBootId("");
  }
  void TearDown() override {
    // The overrides are process-wide, so they are reset before the folder they refer to is
    // removed.
    Platform::SetRegistryMachineRoot("");
    Platform::SetRegistryBootId("");
    unsetenv("TMPDIR");
    fs::remove_all(m_root);
  }
  CString Win(const fs::path& native) const { return CString(Platform::FromNativePath(native.string())); }
  // Stores bytes exactly as given, including texts without a terminator. It returns void because
  // ASSERT_EQ needs that, and a failure here ends only this helper, not the calling test.
  static void SetRaw(const char16_t* sub, const char16_t* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, sub, name, type, data, size), ERROR_SUCCESS);
  }

  std::unique_ptr<testsupport::TempDir> m_tempDir;
  fs::path m_root;
};

TEST_F(ProfileRegistryTest, RelativeIniPathsResolveInTheProgramFolder) {
  // A folder of this run beside the test program.
  std::string folder = "IniTest" + std::to_string(getpid());
  CString relative = CString(folder.c_str()) + u"\\App.ini";
  std::string native;
  ASSERT_EQ(Platform::ToNativePath(GetModuleDirPath(relative).Str(), native), 0u);
  fs::path programFolder = fs::path(native).parent_path();

  EXPECT_TRUE(WriteIniString(relative, u"S", u"k", u"v"));  // creates the folder
  EXPECT_TRUE(fs::exists(native));
  CString slashes = CString(folder.c_str()) + u"/App.ini";
  CString leading = u"\\" + relative;
  // Forward slash, leading backslash and full path all reach the same file. The third read also
  // shows that section and key names ignore case.
  EXPECT_EQ(ReadIniString(slashes, u"S", u"k", u"d"), u"v");
  EXPECT_EQ(ReadIniString(leading, u"S", u"k", u"d"), u"v");
  EXPECT_EQ(ReadIniString(Win(native), u"s", u"K", u"d"), u"v");
  // This folder lies beside the program, outside the temporary one, so TearDown would not remove
  // it.
  fs::remove_all(programFolder);
}

TEST_F(ProfileRegistryTest, OnlyNullDeletesAndTheTextNullIsKept) {
  // Neither "Sub" nor "Dir" exists yet, so the first write has to create both.
  CString ini = Win(m_root / "data" / "Sub" / "Dir" / "Switches.ini");
  EXPECT_TRUE(WriteIniString(ini, u"DEV", u"Mode", u"NULL"));  // a user's text, stored as it is
  EXPECT_TRUE(WriteIniString(ini, u"DEV", u"NULL", u"text"));
  EXPECT_TRUE(WriteIniString(ini, u"LOG", u"FILE", u"Y"));
  EXPECT_EQ(ReadIniString(ini, u"DEV", u"Mode", u"d"), u"NULL");
  EXPECT_EQ(ReadIniString(ini, u"DEV", u"NULL", u"d"), u"text");

  // A null value removes this key only; the other key in the section is still readable. With a
  // null key as well, the whole section goes, while LOG stays.
  EXPECT_TRUE(WriteIniString(ini, u"DEV", u"Mode", nullptr));  // deletes the key
  EXPECT_EQ(ReadIniString(ini, u"DEV", u"Mode", u"gone"), u"gone");
  EXPECT_EQ(ReadIniString(ini, u"DEV", u"NULL", u"d"), u"text");
  EXPECT_TRUE(WriteIniString(ini, u"DEV", nullptr, nullptr));  // deletes the section
  EXPECT_EQ(ReadIniString(ini, u"DEV", u"NULL", u"gone"), u"gone");
  EXPECT_EQ(ReadIniString(ini, u"LOG", u"FILE", u"N"), u"Y");

  CString key = u"K", value = u"V";  // CString arguments convert
  EXPECT_TRUE(WriteIniString(ini, u"X", key, value));
  EXPECT_EQ(ReadIniString(ini, u"X", u"K", u""), u"V");

  std::u16string big(1500, u'z');
  EXPECT_TRUE(WriteIniString(ini, u"X", u"Big", big.c_str()));
  // The write takes all 1500 characters, but a read returns at most 1023 and gives no sign that
  // the value was cut.
  EXPECT_EQ(ReadIniString(ini, u"X", u"Big", u"").GetLength(), 1023);
}

TEST_F(ProfileRegistryTest, DwordReadsTakeDwordsAndQwordsOnly) {
  // All bits set, so a sign-extending read would return 0xFFFFFFFFFFFFFFFF and be noticed.
  const DWORD dword = 0xFFFFFFFFu;
  const ULONGLONG qword = 0x1122334455667788ull;
  // Four bytes, the size of a DWORD, so the default returned below shows that the type decides and
  // not the size.
  const BYTE binary[4] = {1, 2, 3, 4};
  SetRaw(u"Software\\Kd", u"D", REG_DWORD, &dword, 4);
  SetRaw(u"Software\\Kd", u"Q", REG_QWORD, &qword, 8);
  SetRaw(u"Software\\Kd", u"B", REG_BINARY, binary, 4);
  EXPECT_EQ(RegReadDword(HKEY_CURRENT_USER, u"Software\\Kd", u"D", 9), 0xFFFFFFFFull);  // zero-extended
  EXPECT_EQ(RegReadDword(HKEY_CURRENT_USER, u"Software\\Kd", u"Q", 9), qword);
  EXPECT_EQ(RegReadDword(HKEY_CURRENT_USER, u"Software\\Kd", u"B", 9), 9u);
  EXPECT_EQ(RegReadDword(HKEY_CURRENT_USER, u"Software\\Kd", u"None", 9), 9u);
  EXPECT_EQ(RegReadDword(HKEY_CURRENT_USER, u"Software\\None", u"D", 9), 9u);

  EXPECT_TRUE(RegWriteDword(HKEY_CURRENT_USER, u"Software\\Kd\\New", u"W", 42, false));
  EXPECT_EQ(RegReadDword(HKEY_CURRENT_USER, u"Software\\Kd\\New", u"W", 0), 42u);
  DWORD type = 0, size = 0;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Kd\\New", 0, KEY_READ, &key), ERROR_SUCCESS);
  // With no data buffer the query reports just type and size, which proves that the wrapper stored
  // a real 4-byte REG_DWORD.
  EXPECT_EQ(RegQueryValueExW(key, u"W", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(size, 4u);
  RegCloseKey(key);
}

TEST_F(ProfileRegistryTest, VolatileDwordIsGoneAfterAReboot) {
  // The boot id must be set before the volatile write, because that value lasts only as long as
  // the id stays the same.
  Platform::SetRegistryBootId("boot-a");
  EXPECT_TRUE(RegWriteDword(HKEY_CURRENT_USER, u"Software\\Kd\\Session", u"Running", 1, true));
  EXPECT_TRUE(RegWriteDword(HKEY_CURRENT_USER, u"Software\\Kd", u"Kept", 2, false));
  EXPECT_EQ(RegReadDword(HKEY_CURRENT_USER, u"Software\\Kd\\Session", u"Running", 0), 1u);
  // A new id stands for a reboot: the volatile value falls back to the default 0, and the ordinary
  // one is still 2.
  Platform::SetRegistryBootId("boot-b");
  EXPECT_EQ(RegReadDword(HKEY_CURRENT_USER, u"Software\\Kd\\Session", u"Running", 0), 0u);
  EXPECT_EQ(RegReadDword(HKEY_CURRENT_USER, u"Software\\Kd", u"Kept", 0), 2u);
}

TEST_F(ProfileRegistryTest, StringReadsByType) {
  const char16_t sz[] = u"plain";
  // The literal adds its own terminator after the last "\0", giving the double null that ends a
  // REG_MULTI_SZ.
  const char16_t multi[] = u"a\0b\0";
  const char16_t expand[] = u"%TEMP%\\kd";
  // The null inside the data ends the text early, so "c" is stored but the read gives "ab".
  const char16_t cut[] = {u'a', u'b', 0, u'c', 0};
  // Four bytes with no terminator at all; the read must stop at the stored size.
  const char16_t noEnd[] = {u'x', u'y'};
  std::u16string longText(700, u'L');
  SetRaw(u"Software\\S", u"Sz", REG_SZ, sz, sizeof sz);
  SetRaw(u"Software\\S", u"Multi", REG_MULTI_SZ, multi, sizeof multi);
  SetRaw(u"Software\\S", u"Expand", REG_EXPAND_SZ, expand, sizeof expand);
  SetRaw(u"Software\\S", u"Cut", REG_SZ, cut, sizeof cut);
  SetRaw(u"Software\\S", u"NoEnd", REG_SZ, noEnd, sizeof noEnd);
  // Size in bytes with the terminator: (700 + 1) * 2 = 1402, so a single 1024-byte buffer cannot
  // hold it.
  SetRaw(u"Software\\S", u"Long", REG_SZ, longText.c_str(), static_cast<DWORD>((longText.size() + 1) * 2));
  struct Case {
    const char16_t* name;
    CString expected;
  };
  const Case cases[] = {
      {u"Sz", u"plain"},
      {u"Multi", u""},  // another type: empty, not the default
      {u"Expand", Win(m_root / "tmp") + u"\\kd"},
      {u"Cut", u"ab"},
      {u"NoEnd", u"xy"},
      {u"Long", CString(longText)},  // longer than the first 1024-byte query
      {u"Missing", u"dflt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RegQueryString(HKEY_CURRENT_USER, u"Software\\S", c.name, u"dflt"), c.expected)
        << Platform::Utf16ToUtf8(c.name);
  }
  EXPECT_EQ(RegQueryString(HKEY_CURRENT_USER, u"Software\\None", u"Sz", u"dflt"), u"dflt");

  EXPECT_TRUE(RegWriteString(HKEY_CURRENT_USER, u"Software\\S", u"Written", u"caf\u00E9"));
  BYTE bytes[32];
  DWORD size = sizeof bytes, type = 0;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\S", 0, KEY_READ, &key), ERROR_SUCCESS);
  // Read with the raw call to see the stored bytes, since the wrapper would hide a missing
  // terminator. Four characters and the null make 10 bytes, well within the 32.
  ASSERT_EQ(RegQueryValueExW(key, u"Written", nullptr, &type, bytes, &size), ERROR_SUCCESS);
  RegCloseKey(key);
  const char16_t expected[] = u"caf\u00E9";
  EXPECT_EQ(type, REG_SZ);
  ASSERT_EQ(size, sizeof expected);  // terminator included
  EXPECT_EQ(std::memcmp(bytes, expected, size), 0);

  // Narrow text is taken as UTF-8: the bytes C3 A9 are stored as the single character U+00E9 and
  // come back as the same two bytes.
  EXPECT_TRUE(RegWriteUserString("Software\\Narrow", "Name", "caf\xC3\xA9"));
  EXPECT_EQ(RegQueryString(HKEY_CURRENT_USER, u"Software\\Narrow", u"Name", u""), u"caf\u00E9");
  EXPECT_EQ(RegGetString(HKEY_CURRENT_USER, "Software\\Narrow", "Name", "d"), "caf\xC3\xA9");
  EXPECT_EQ(RegGetString(HKEY_CURRENT_USER, "Software\\Narrow", "Absent", "d"), "d");
}

TEST_F(ProfileRegistryTest, BinaryReadsWithTheirSizes) {
  // Zeros at both ends would shorten the result if the data were handled as text.
  const BYTE data[] = {0, 1, 0xFE, 0xFF, 0};
  SetRaw(u"Software\\Explorer\\StartupApproved\\Run", u"Kelmo", REG_BINARY, data, sizeof data);
  SetRaw(u"Software\\Explorer\\StartupApproved\\Run", u"Empty", REG_BINARY, nullptr, 0);
  std::uint32_t size = 7;
  // The caller owns the returned buffer and frees it with ::operator delete, as done below.
  BYTE* got = RegQueryBinary(u"Software\\Explorer\\StartupApproved\\Run", u"Kelmo", size);
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(size, sizeof data);
  EXPECT_EQ(std::memcmp(got, data, size), 0);
  ::operator delete(got);
  // Null comes back for an empty value and for a missing one alike. Only the size tells them
  // apart: 0 for empty, 0xFFFFFFFF for a missing value or key.
  EXPECT_EQ(RegQueryBinary(u"Software\\Explorer\\StartupApproved\\Run", u"Empty", size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(RegQueryBinary(u"Software\\Explorer\\StartupApproved\\Run", u"Missing", size), nullptr);
  EXPECT_EQ(size, 0xFFFFFFFFu);
  // Reset because the previous call already left 0xFFFFFFFF, which would hide a call that never
  // set the size.
  size = 7;
  EXPECT_EQ(RegQueryBinary(u"Software\\Nothing", u"Kelmo", size), nullptr);
  EXPECT_EQ(size, 0xFFFFFFFFu);
}

TEST_F(ProfileRegistryTest, AdministratorMeansEffectiveRoot) {
  // Holds for root and for ordinary users: the machine-hive write below must succeed or fail to
  // match. SetUp placed that hive in the temporary folder.
  EXPECT_EQ(IsAdministrator(), geteuid() == 0 ? TRUE : FALSE);
  // Only an administrator writes the machine hive.
  EXPECT_EQ(RegWriteDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kd", u"V", 1, false), IsAdministrator());
}

}  // namespace
