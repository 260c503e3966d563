// The launcher's language, texts and folders.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "OrbCommon/SystemFolders.h"
#include "Platform/Shell/Session.h"
#include "Platform/Win32/PathMap.h"
#include "launcher/LauncherEnvironment.h"
#include "testsupport/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Checks text lookup by the user's language and the making of the logs folder, with the system's
// answers replaced by functions of the test. The language and the local folder are globals because
// the replacements are bare function pointers and carry no state. The fixture points the launcher
// at a temporary folder; a test sets the language, writes the texts file there and then looks keys
// up. That order matters, since a table once read is kept.
LANGID g_language = 1033;
LANGID Language() { return g_language; }

// The local application-data folder the shell answers.
std::string g_localAppData;
// The query passes no buffer length, so the folder with its closing null has to fit the caller's
// buffer. u16string::copy writes no null, hence the extra line.
BOOL LocalAppData(HWND, LPWSTR path, int, BOOL) {
  const std::u16string folder = Platform::FromNativePath(g_localAppData);
  folder.copy(path, folder.size());
  path[folder.size()] = 0;
  return TRUE;
}

class LauncherEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    LauncherDetails::SetTextsFolder(CString(Platform::FromNativePath(m_dir.Path()).c_str()));
  }
  // The texts folder and the language source outlive the fixture, so both go back to their
  // defaults before the temporary folder is removed.
  void TearDown() override {
    LauncherDetails::SetTextsFolder(CString());
    LauncherDetails::SetUILanguageSource(nullptr);
  }
  void WriteTexts(const std::string& json) { testsupport::WriteFile(m_dir.File("strings_localized.json"), json); }
  static void UseLanguage(LANGID id) {
    g_language = id;
    LauncherDetails::SetUILanguageSource(&Language);
  }
  // Starts from a marker text, which tells a lookup that left the text alone ("unchanged") from
  // one that found a row and set it to empty.
  static CString Lookup(const std::string& key, bool* found = nullptr) {
    CString text = u"unchanged";
    const bool hit = LoadLocalizedString(text, key);
    if (found) *found = hit;
    return text;
  }

  testsupport::TempDir m_dir{"launcher-texts"};
};

// Besides good rows this holds a repeated key, a bare string among the rows, a number, an object
// as text and a row without a key; one bad row must not spoil the others.
constexpr const char* kTexts = R"({
  // The launcher's texts; comments are allowed.
  "Sheet1": [
    {"Key": "TK_IDS_APP_NAME", "English": "Kelmo Drive", "Korean": "켈모 드라이브", "Japanese": "ケルモ",
     "Chinese Simplified": "凯尔莫", "Chinese Traditional": "凱爾莫"},
    {"Key": "IDS_ERR_NETWORK", "English": "first"},
    "not a row",
    {"Key": "IDS_ERR_NETWORK", "English": "second"},
    {"Key": "ONLY_ENGLISH", "English": "English only"},
    {"Key": "NUMBER", "English": 42},
    {"Key": "NESTED", "English": {"a": 1}},
    {"English": "no key"}
  ]
})";

TEST_F(LauncherEnvironment, TheUsersLanguagePicksTheColumn) {
  struct Case {
    LANGID system;
    WORD used;
    const char16_t* appName;
  };
  // 2057 and 3076 fall back to 1033 and so to the English column; the other five are used as they
  // are.
  const Case cases[] = {
      {2057, 1033, u"Kelmo Drive"}, {3076, 1033, u"Kelmo Drive"}, {1033, 1033, u"Kelmo Drive"},
      {1042, 1042, u"켈모 드라이브"}, {1041, 1041, u"ケルモ"}, {2052, 2052, u"凯尔莫"}, {1028, 1028, u"凱爾莫"},
  };
  WriteTexts(kTexts);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.system);
    UseLanguage(c.system);
    EXPECT_EQ(GetUserUILanguageId(), c.used);
    EXPECT_EQ(GetLocalizedAppName(), CString(c.appName));
  }
}

TEST_F(LauncherEnvironment, RowsAndTheirMembers) {
  UseLanguage(1033);
  WriteTexts(kTexts);
  EXPECT_EQ(Lookup("IDS_ERR_NETWORK"), CString(u"second")) << "a later row replaces the earlier text";
  EXPECT_EQ(Lookup("NUMBER"), CString(u"42"));
  // The row without "Key" is stored under the empty key rather than dropped.
  EXPECT_EQ(Lookup(""), CString(u"no key"));
  bool found = true;
  EXPECT_EQ(Lookup("NESTED", &found), CString(u"unchanged"));
  EXPECT_FALSE(found);
  EXPECT_EQ(Lookup("missing", &found), CString(u"unchanged"));
  EXPECT_FALSE(found);

  // In Korean, a row without the Korean column is found with an empty text.
  UseLanguage(1042);
  // An empty text, not "unchanged": the row exists, so the lookup succeeds although its column is
  // missing.
  EXPECT_EQ(Lookup("ONLY_ENGLISH", &found), CString());
  EXPECT_TRUE(found);
}

TEST_F(LauncherEnvironment, WithoutAFileLookupsFailAndReadItAgainLater) {
  UseLanguage(1033);
  EXPECT_EQ(GetLocalizedAppName(), CString());
  // Three kinds of failure follow each other: no file, broken JSON, and a "Sheet1" that is an
  // object instead of an array. None may be remembered, or the good file written last would not be
  // read.
  WriteTexts("{ not json");
  EXPECT_EQ(GetLocalizedAppName(), CString());
  WriteTexts(R"({"Sheet1": {"Key": "TK_IDS_APP_NAME"}})");
  EXPECT_EQ(GetLocalizedAppName(), CString());
  WriteTexts(kTexts);
  EXPECT_EQ(GetLocalizedAppName(), CString(u"Kelmo Drive")) << "the file is read at the next lookup";
  // Once read, the table stays.
  fs::remove(m_dir.File("strings_localized.json"));
  EXPECT_EQ(GetLocalizedAppName(), CString(u"Kelmo Drive"));
}

TEST_F(LauncherEnvironment, TheLogsFolderIsMadeWithTheProductFolder) {
  testsupport::TempDir home("launcher-home");
  // Neither "data" nor the product folder exists yet, so GetLogsFolder has to make the whole
  // chain.
  g_localAppData = home.Path() + "/data";
  OrbCommon::Details::SetSpecialFolderQuery(&LocalAppData);
  if (::geteuid() == 0) {
    // A root launcher acts for the user at the console: here root's own session.
    fs::create_directories(home.File("sessions"));
    testsupport::WriteFile(home.File("sessions/3"), "UID=0\nUSER=root\nACTIVE=1\nSTATE=active\nCLASS=user\nSEAT=seat0\n");
    Platform::SetSessionFolder(home.File("sessions"));
  }
  const CString logs = GetLogsFolder();
  EXPECT_EQ(logs, CString(Platform::FromNativePath(home.Path() + "/data/Tavvo Kelmo Drive/Logs").c_str()));
  EXPECT_TRUE(fs::is_directory(home.Path() + "/data/Tavvo Kelmo Drive/Logs"));
  EXPECT_EQ(GetProductDataFolder(), CString(Platform::FromNativePath(home.Path() + "/data/Tavvo Kelmo Drive").c_str()));
  // The checks above are EXPECTs, which do not leave the test, so these resets run even when one
  // of them fails.
  Platform::SetSessionFolder("");
  OrbCommon::Details::SetSpecialFolderQuery(nullptr);
}

}  // namespace
