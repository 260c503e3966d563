/*
 * Covers the client's local side: the login cache file, the resource and documents folders,
 * opening a browser, the log file and the masking of personal data in log text. Tests that write
 * files work in an sdktest::Folder and look at the result through its native path, while the code
 * under test gets the Windows form or finds the folder through a redirected environment variable.
 * The browser test replaces the process spawner, so that no program starts. Hashes in the masking
 * table come from HashText8, which has its own test with fixed values.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "Platform/Shell/ShellExecute.h"
#include "loginsdk/LocalFiles.h"
#include "loginsdk/LogMask.h"
#include "loginsdk/SdkLogFile.h"
#include "loginsdk/tests/SdkTestSupport.h"

using namespace LoginSDK;
using sdktest::U;

TEST(LoginCache, ValuesReadBackThroughTheFileAndLongOnesAreCutTo255) {
  sdktest::Folder folder;
  const std::string longDomains(300, 'd');
  // The result is an error flag: false means the value was written, true that it was not.
  EXPECT_FALSE(WriteLoginCacheValue(u"loginsdk", u"localdomain", longDomains, folder.Windows()));
  EXPECT_FALSE(WriteLoginCacheValue(u"encryptdata", u"comValue2", "PUBLIC KEY", folder.Windows()));

  // 300 characters go in and 255 come back, without any error from the write or the read.
  EXPECT_EQ(ReadLoginCacheValue(u"loginsdk", u"localdomain", folder.Windows()), std::string(255, 'd'));
  EXPECT_EQ(ReadLoginCacheValue(u"encryptdata", u"comValue2", folder.Windows()), "PUBLIC KEY");
  // A key that was never written reads as empty text, just like one in a folder that does not
  // exist.
  EXPECT_EQ(ReadLoginCacheValue(u"encryptdata", u"comValue1", folder.Windows()), "");
  // The file is plain text with section names in brackets, so it can be searched directly.
  EXPECT_NE(testsupport::ReadFile(folder.Native(".clientAuthkey$cache")).find("[encryptdata]"), std::string::npos);

  // A folder that does not exist: nothing to read, and the write reports its failure.
  const std::u16string missing = folder.Windows() + u"missing\\";
  EXPECT_TRUE(WriteLoginCacheValue(u"encryptdata", u"comValue2", "x", missing));
  EXPECT_EQ(ReadLoginCacheValue(u"encryptdata", u"comValue2", missing), "");
}

TEST(LocalPaths, ResourceAndDocumentsFolders) {
  const std::u16string res = GetLoginResFolder();
  // The suffix with both backslashes is 10 characters long. The size check is an ASSERT because
  // substr would throw on a shorter path.
  ASSERT_GE(res.size(), 10u);
  EXPECT_EQ(res.substr(res.size() - 10), u"\\LoginRes\\");
  EXPECT_TRUE(FolderExists(res));  // shipped beside the test program
  EXPECT_TRUE(FileExists(res + u"LoginSDK.ini"));
  // Each check also looks at the kind of entry: an existing file is no folder.
  EXPECT_FALSE(FolderExists(res + u"LoginSDK.ini"));
  EXPECT_FALSE(FileExists(res + u"nothing.here"));

  sdktest::Folder docs;
  // The variable takes a native path, and the result must be the same folder in Windows form.
  sdktest::ScopedEnv env("XDG_DOCUMENTS_DIR", docs.Native().c_str());
  EXPECT_EQ(GetDocumentsFolder(), docs.Windows());
}

TEST(LocalPaths, OnlyWebAddressesReachTheBrowser) {
  std::vector<std::vector<std::string>> started;
  // Records each command line and reports success without starting anything. The lambda refers to
  // the local vector, so the spawner has to be reset before the test ends.
  Platform::SetShellSpawner([&](const std::vector<std::string>& argv) {
    started.push_back(argv);
    return true;
  });
  sdktest::LogCapture log;

  EXPECT_TRUE(OpenInBrowser(u"https://login.kelmo.localhost/find?x=1"));
  // The scheme is matched without regard to case.
  EXPECT_TRUE(OpenInBrowser(u"HTTP://www.elsewhere.localhost/"));
  for (const char16_t* refused : {u"C:\\Windows\\System32\\calc.exe", u"file:///etc/passwd", u"javascript:alert(1)",
                                  u"kelmodrive://login", u"", u"httpx://a"})
    EXPECT_FALSE(OpenInBrowser(refused)) << LoginSDK::Utf16ToUtf8(refused);
  Platform::SetShellSpawner(nullptr);

  // The spawner is already reset here, so a failing ASSERT cannot leave it behind for later tests.
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].back(), "https://login.kelmo.localhost/find?x=1");
  // Six addresses were refused, and each wrote one line; the two accepted ones wrote none.
  EXPECT_EQ(log.Lines().size(), 6u);
  EXPECT_EQ(log.Lines()[0].level, SUNVEY_LOG_ERROR);
}

TEST(SdkLogFile, EntryFormatAndLevelTags) {
  // SYSTEMTIME puts the day of the week third, so the 0 is the weekday and the 7 after it the day
  // of the month.
  const SYSTEMTIME t{2026, 3, 0, 7, 9, 5, 4, 7};
  struct Case {
    int32_t level;
    const char16_t* line;
  } cases[] = {
      {0, u"09:05:04.007[Fatal]:text\n"}, {3, u"09:05:04.007[Error]:text\n"}, {4, u"09:05:04.007[Warn]:text\n"},
      {5, u"09:05:04.007[Info]:text\n"},  {1, u"09:05:04.007[Info]:text\n"},  {2, u"09:05:04.007[Info]:text\n"},
      {7, u"09:05:04.007[Info]:text\n"},
  };
  // Only 0, 3 and 4 have tags of their own here; the other levels in the table, 1, 2 and 7
  // included, are written as Info.
  for (const Case& c : cases) EXPECT_EQ(BuildSdkLogEntry(c.level, u"text", t), c.line) << c.level;

  // The first argument picks the form: 0 for date and time, 1 for the date, 2 for the time.
  EXPECT_EQ(FormatLocalTime(0, t), u"2026/03/07 09:05:04.007");
  EXPECT_EQ(FormatLocalTime(1, t), u"2026/03/07");
  EXPECT_EQ(FormatLocalTime(2, t), u"09:05:04.007");
}

TEST(SdkLogFile, EntriesAreAppendedInUtf8) {
  sdktest::Folder data;
  sdktest::ScopedEnv env("XDG_DATA_HOME", data.Native().c_str());
  WriteSdkLogFile(3, u"first");
  // The last character is a surrogate pair in UTF-16 and has to become a single four-byte UTF-8
  // sequence.
  WriteSdkLogFile(5, u"zweite \u00fc \U0001F600");
  const std::string text = testsupport::ReadFile(data.Native("TEMP/NativeLoginSDKLog.txt"));
  const size_t newline = text.find('\n');
  ASSERT_NE(newline, std::string::npos);
  // The time, such as "09:05:04.007", takes 12 characters and differs from run to run, so it is
  // skipped. The second entry begins just after the newline.
  EXPECT_EQ(text.substr(12, newline - 12), "[Error]:first");
  EXPECT_EQ(text.substr(newline + 1 + 12), "[Info]:zweite \xC3\xBC \xF0\x9F\x98\x80\n");
  // The log and its folder are the user's alone.
  struct stat file{}, folder{};
  ASSERT_EQ(::stat(data.Native("TEMP/NativeLoginSDKLog.txt").c_str(), &file), 0);
  ASSERT_EQ(::stat(data.Native("TEMP").c_str(), &folder), 0);
  // st_mode also holds the file type, so the mask keeps only the permission bits.
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

TEST(LogMask, HashTextWorkedByHand) {
  // "a" is the bytes 61 00. FNV-1a 64: cbf29ce484222325 ^ 61 = cbf29ce484222344,
  // * 100000001b3 = af63dc4c8601ec8c; ^ 00, * 100000001b3 = 089be207b544f1e4.
  EXPECT_EQ(HashText8(u"a"), u"b544f1e4");
  EXPECT_EQ(HashText8(u"a@b.kr"), u"981c89e1");
  // Empty text also gives eight digits, so the width of the result does not depend on the input.
  EXPECT_EQ(HashText8(u"").size(), 8u);
}

// Compares whole masked texts, so anything changed outside the personal value fails as well. A
// value is replaced wherever it occurs, also under another name such as x or c, and an empty value
// leaves the text as it was, except that an empty loginParam is dropped together with addInfo.
TEST(LogMask, TheFiveRules) {
  const std::u16string mail = u"ann@corp.example";
  const std::u16string user = u"u-8812";
  const std::u16string phone = u"01012345678";
  struct Case {
    std::u16string text;
    std::u16string masked;
  } cases[] = {
      // 1: the part before "&addInfo=", then the decoded loginParam hashed; device data left out.
      {u"https://login/l?a=1&addInfo=%7B%22mac%22%3A%22x%22%7D&loginParam=" + mail,
       u"https://login/l?a=1&loginParam=" + HashText8(mail)},
      {u"https://login/l?a=1&addInfo=%7B%22mac%22%7D", u"https://login/l?a=1"},
      {u"https://login/l?a=1&addInfo=x&loginParam=", u"https://login/l?a=1"},
      // 2: every occurrence of the e-mail value.
      {u"https://auth/v?email=" + mail + u"&x=" + mail + u"&email=" + mail,
       u"https://auth/v?email=" + HashText8(mail) + u"&x=" + HashText8(mail) + u"&email=" + HashText8(mail)},
      {u"https://auth/v?x=1&email=" + mail, u"https://auth/v?x=1&email=" + HashText8(mail)},
      {u"https://auth/v?x=1&email=&y=2", u"https://auth/v?x=1&email=&y=2"},
      // 3: the user id, or a cut with a fixed tail when no comma follows.
      {u"{\"a\":\"b\",\"userId\":\"" + user + u"\",\"c\":\"" + user + u"\"}",
       u"{\"a\":\"b\",\"userId\":\"" + HashText8(user) + u"\",\"c\":\"" + HashText8(user) + u"\"}"},
      {u"{\"a\":\"b\",\"userId\":\"" + user + u"\"}", u"{\"a\":\"b\"\",userId\":\"xxx\""},
      {u"{\"a\":\"b\",\"userId\":\"\",\"c\":1}", u"{\"a\":\"b\",\"userId\":\"\",\"c\":1}"},
      // 4: phone or e-mail likewise.
      {u"{\"phoneOrEmail\":\"" + phone + u"\",\"n\":1}", u"{\"phoneOrEmail\":\"" + HashText8(phone) + u"\",\"n\":1}"},
      {u"{\"n\":1,\"phoneOrEmail\":\"" + phone + u"\"}", u"{\"n\":1,\",\"phoneOrEmail\":xxxx\":\"xxx\""},
      // 5: nothing personal.
      {u"{\"returnCode\":\"0\"}", u"{\"returnCode\":\"0\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskLogText(c.text), c.masked) << LoginSDK::Utf16ToUtf8(c.text);
}

// What the image set loads: every picture in the folder of every scale, and
// the window icon in the 96-DPI folder.
TEST(LocalPaths, EveryScaleFolderShipsBesideTheProgram) {
  const std::u16string res = GetLoginResFolder();
  const char16_t* const images[] = {u"icon_back_arrow.png", u"act_com_back.png", u"btn_windows_min.png",
                                    u"btn_windows_min_over.png", u"btn_windows_x.png", u"btn_windows_x_over.png",
                                    u"alert_popup_icon.png", u"ic36_layer.png"};
  // Five scales with eight pictures make 40 files. EXPECT lets one run report every absent file,
  // and the folder name comes without a closing backslash, so it is added here.
  for (float scale : {1.0f, 1.25f, 1.5f, 2.0f, 3.0f}) {
    const std::u16string folder = res + SdkConfiguration::GetImageFolderName(scale) + u"\\";
    EXPECT_TRUE(FolderExists(folder)) << scale;
    for (const char16_t* image : images) EXPECT_TRUE(FileExists(folder + image)) << Utf16ToUtf8(folder + image);
  }
  EXPECT_TRUE(FileExists(res + u"image_96_dpi\\main_zolt.ico"));
}
