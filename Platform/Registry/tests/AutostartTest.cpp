/*
 * Checks that values under the Run key of HKEY_CURRENT_USER are kept as .desktop files in the
 * autostart folder, by writing through the registry calls and looking at the files, and by editing
 * the files and asking the registry. The StartupApproved\Run key is a second view of those files:
 * its bytes follow from the marks in an entry, and deleting such a value clears the marks. The
 * fixture points the config folder and the machine root into a temporary folder. The last test
 * leaves the registry aside and checks the Exec line conversion alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Platform/Registry/Autostart.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/CodePage.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr char16_t kRun[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr char16_t kApproved[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// A file that cannot be opened gives an empty string, so a check that some text is absent needs a
// check beside it that other text is present.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", (m_dir.Path() + "/config").c_str(), 1);
    Platform::SetRegistryMachineRoot(m_dir.Path() + "/machine");
  }
  // The machine root is process-wide, so it is reset here, before m_dir is destroyed with the
  // fixture.
  void TearDown() override { Platform::SetRegistryMachineRoot(""); }

  std::string Entry(const std::string& name) const { return m_dir.Path() + "/config/autostart/" + name + ".desktop"; }

  // Status and bytes of a value under HKEY_CURRENT_USER.
  LSTATUS Query(const char16_t* subKey, const char16_t* name, DWORD* type, std::string* data) {
    HKEY key = nullptr;
    LSTATUS s = RegOpenKeyExW(HKEY_CURRENT_USER, subKey, 0, KEY_READ, &key);
    if (s != ERROR_SUCCESS) return s;
    DWORD size = 0;
    // The null buffer asks for type and size alone; the second call then fills a string that
    // already has that length. On failure the caller's data keeps its old contents.
    s = RegQueryValueExW(key, name, nullptr, type, nullptr, &size);
    if (s == ERROR_SUCCESS) {
      data->assign(size, '\0');
      s = RegQueryValueExW(key, name, nullptr, type, reinterpret_cast<BYTE*>(data->data()), &size);
    }
    RegCloseKey(key);
    return s;
  }

  // The byte count includes the two-byte terminator: "app.exe" is 7 characters, so 16 bytes are
  // written.
  LSTATUS SetString(const char16_t* name, const std::u16string& text) {
    const std::string bytes = Platform::Utf16ToUtf16LeBytes(text + u'\0');
    return RegSetKeyValueW(HKEY_CURRENT_USER, kRun, name, REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size()));
  }

  LSTATUS Delete(const char16_t* subKey, const char16_t* name) {
    HKEY key = nullptr;
    LSTATUS s = RegOpenKeyExW(HKEY_CURRENT_USER, subKey, 0, KEY_SET_VALUE, &key);
    if (s != ERROR_SUCCESS) return s;
    s = RegDeleteValueW(key, name);
    RegCloseKey(key);
    return s;
  }

  testsupport::TempDir m_dir{"kd-autostart"};
};

TEST_F(AutostartTest, RunValueIsAnEntryWithTheNativeCommand) {
  const std::u16string command = u"\"C:\\opt\\Tavvo Cloud\\Tavvo Kelmo Drive\\Launcher.exe\" -autorun";
  ASSERT_EQ(SetString(u"Tavvo Kelmo Drive", command), ERROR_SUCCESS);
  const std::string entry = Read(Entry("Tavvo Kelmo Drive"));
  EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos) << entry;
  // The newlines at both ends pin the whole line: the path lost its drive and backslashes, the
  // argument is unchanged.
  EXPECT_NE(entry.find("\nExec=\"/opt/Tavvo Cloud/Tavvo Kelmo Drive/Launcher.exe\" -autorun\n"), std::string::npos)
      << entry;
  EXPECT_EQ(entry.find("Hidden"), std::string::npos);

  DWORD type = 0;
  std::string data;
  ASSERT_EQ(Query(kRun, u"tavvo kelmo drive", &type, &data), ERROR_SUCCESS) << "value names ignore case";
  EXPECT_EQ(type, REG_SZ);
  // The query gives back the Windows command byte for byte, although Exec holds a Linux path.
  EXPECT_EQ(data, Platform::Utf16ToUtf16LeBytes(command + u'\0'));
  ASSERT_EQ(Query(kApproved, u"Tavvo Kelmo Drive", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  // Built from two counted strings because a plain literal would end at its first zero byte.
  EXPECT_EQ(data, std::string(1, '\x02') + std::string(11, '\0'));
}

TEST_F(AutostartTest, EntriesTheUserTurnedOffReadAsDisabled) {
  // The extra text goes to the end of the entry, and approval is the first byte expected back. In
  // the last case Hidden stands in a group of its own and does not count.
  struct Case {
    const char* extra;
    char approval;
  } cases[] = {{"Hidden=true\n", 0x03}, {"X-GNOME-Autostart-enabled=false\n", 0x03},
               {"X-GNOME-Autostart-enabled=true\nHidden=false\n", 0x02}, {"[Other]\nHidden=true\n", 0x02}};
  for (const Case& c : cases) {
    ASSERT_EQ(SetString(u"App", u"app.exe"), ERROR_SUCCESS);
    // Append mode keeps the entry; the temporary stream closes at the end of this statement, so
    // the text is on disk before the query.
    std::ofstream(Entry("App"), std::ios::app) << c.extra;
    DWORD type = 0;
    std::string data;
    ASSERT_EQ(Query(kApproved, u"App", &type, &data), ERROR_SUCCESS) << c.extra;
    EXPECT_EQ(data[0], c.approval) << c.extra;
  }
  // Deleting the approval clears the marks and keeps the entry.
  ASSERT_EQ(SetString(u"App", u"app.exe"), ERROR_SUCCESS);
  std::ofstream(Entry("App"), std::ios::app) << "Hidden=true\nX-GNOME-Autostart-enabled=false\n";
  EXPECT_EQ(Delete(kApproved, u"App"), ERROR_SUCCESS);
  DWORD type = 0;
  std::string data;
  ASSERT_EQ(Query(kApproved, u"App", &type, &data), ERROR_SUCCESS);
  // The approval can still be read after its deletion, because it follows from the entry, which
  // now has no mark.
  EXPECT_EQ(data[0], 0x02);
  EXPECT_EQ(Read(Entry("App")).find("Hidden"), std::string::npos);
  EXPECT_EQ(Read(Entry("App")).find("X-GNOME"), std::string::npos);
  EXPECT_NE(Read(Entry("App")).find("Exec=app.exe\n"), std::string::npos);
}

TEST_F(AutostartTest, MissingEntriesAndDeletion) {
  DWORD type = 0;
  std::string data;
  // The keys exist even when nothing was ever written.
  EXPECT_EQ(Query(kRun, u"None", &type, &data), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Query(kApproved, u"None", &type, &data), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Delete(kRun, u"None"), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(SetString(u"App", u"app.exe"), ERROR_SUCCESS);
  EXPECT_EQ(Delete(kRun, u"App"), ERROR_SUCCESS);
  EXPECT_FALSE(fs::exists(Entry("App")));
  EXPECT_EQ(Query(kRun, u"App", &type, &data), ERROR_FILE_NOT_FOUND);
  // Names that are no file names, and approvals, are not written.
  for (const char16_t* bad : {u"", u"../escape", u"a/b", u".hidden"})
    EXPECT_EQ(SetString(bad, u"x.exe"), ERROR_INVALID_PARAMETER) << Platform::Utf16ToUtf8(bad);
  // From config/autostart, "../escape" would have landed here.
  EXPECT_FALSE(fs::exists(m_dir.Path() + "/config/escape.desktop"));
  const char byte = 0x03;
  EXPECT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kApproved, u"App", REG_BINARY, &byte, 1), ERROR_ACCESS_DENIED);
  // Other keys keep their values in the registry's own files.
  const std::string bytes = Platform::Utf16ToUtf16LeBytes(u"v");
  EXPECT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", u"App",
                            REG_SZ, bytes.data(), 2),
            ERROR_SUCCESS);
  // RunOnce starts with the same letters as Run, yet a value there must not become an autostart
  // entry.
  EXPECT_FALSE(fs::exists(Entry("App")));
}

TEST_F(AutostartTest, ExecLineQuotesAsTheDesktopEntryFormatWants) {
  // A percent sign is doubled, a dollar sign is escaped and forces quotes, and an empty argument
  // stays as a quoted pair. In the last case two backslashes become four inside quotes.
  struct Case {
    const char16_t* command;
    const char* exec;
  } cases[] = {
      {u"C:\\usr\\bin\\prog -a", "/usr/bin/prog -a"},
      {u"\"C:\\opt\\My App\\run.exe\" -autorun", "\"/opt/My App/run.exe\" -autorun"},
      {u"C:\\bin\\p \"two words\" 100% $HOME", "/bin/p \"two words\" 100%% \"\\$HOME\""},
      {u"C:\\bin\\p \"say \\\"hi\\\"\" \"\"", "/bin/p \"say \\\"hi\\\"\" \"\""},
      {u"C:\\bin\\p a\\\\b", "/bin/p \"a\\\\\\\\b\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Platform::Autostart::ExecLineOf(c.command), c.exec) << c.exec;
}

}  // namespace
