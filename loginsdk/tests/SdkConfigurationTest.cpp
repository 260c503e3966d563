/*
 * Checks how SdkConfiguration turns the host's structures and the settings in LoginSDK.ini into
 * window sizes, hosts, language texts, login ids and a key cache kept on disk. Tests on the
 * Configuration fixture get a fresh object and a temporary web folder with its own ini. Where
 * settings matter, the ini is written first and SetAppInfo then names the folder; the getters or
 * Snapshot are read last. The key cache tests open further objects on the same folder to show what
 * survives in the file, and the final test reads one object while another thread writes it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "Platform/Net/tests/support/IpHelperFixture.h"
#include "loginsdk/LocalFiles.h"
#include "loginsdk/SdkConfiguration.h"
#include "loginsdk/Seed.h"
#include "loginsdk/tests/SdkTestSupport.h"

using namespace LoginSDK;

namespace {

// The structure only points at the folder text, so the caller's string must live until SetAppInfo
// has returned. Tests start from these values and change the one or two fields they are about;
// mode 2 leads to RealCorpAuth in the fixture's ini.
InitBaseInfo AppInfo(const char16_t* userDataFolder) {
  InitBaseInfo info{};
  info.language = 1;
  info.ServiceName = 0;
  info.ServiceMode = 2;
  info.ServiceCode = u"drive_client";
  info.UserDataFolder = userDataFolder;
  info.DpiScale = 1.5f;
  info.ShowKeepLogin = true;
  info.ShowTerms = true;
  return info;
}

// Sets only what an automatic login needs. The remaining text pointers stay null through the value
// initialisation.
LastSuccessInfo AutoLogin(const char16_t* url, const char16_t* userIdNo, const char16_t* domainId) {
  LastSuccessInfo info{};
  info.IsAutoLogin = true;
  info.SuccessLoginUrl = url;
  info.Cookie = u"KD_SES=abc";
  info.userIdNo = userIdNo;
  info.domainID = domainId;
  return info;
}

class Configuration : public ::testing::Test {
 protected:
  void SetUp() override {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before a test body can read or extend it.
    std::ofstream(web.Native("LoginSDK.ini")) << "[Hosts]\nRealCorpAuth=auth.kelmo.localhost\n"
                                                 "StageCorpAuth=stage-auth.kelmo.localhost\n"
                                                 "[Pages]\nLocalHostPrefix=pages.sdk.\n";
  }
  sdktest::Folder web;
  // Initialised from web, so it has to stay declared after it.
  std::u16string webFolder = web.Windows();
  SdkConfiguration config;
};

}  // namespace

TEST_F(Configuration, AppInfoDerivedValues) {
  config.SetAppInfo(AppInfo(webFolder.c_str()));
  int32_t width = 0, height = 0;
  config.GetWindowSize(width, height);
  // At scale 1.5 these are 410 by 680 unscaled pixels: 410 * 1.5 = 615 and 680 * 1.5 = 1020. The
  // maximum width of 1035 is 690 * 1.5.
  EXPECT_EQ(width, 615);
  EXPECT_EQ(height, 1020);
  EXPECT_EQ(config.GetMaxWidth(), 1035);
  // The extra height is in unscaled pixels and is added before the scale is applied. It stays in
  // force until ResetWindowSizes.
  config.SetExtraHeight(75);
  config.GetWindowSize(width, height);
  EXPECT_EQ(height, 1132);  // (75 + 680) * 1.5, truncated
  config.ResetWindowSizes();
  config.GetWindowSize(width, height);
  EXPECT_EQ(height, 1020);

  EXPECT_EQ(config.GetServerModeNumber(), 2);
  EXPECT_EQ(config.GetAuthHost(), u"https://auth.kelmo.localhost");
  EXPECT_EQ(config.GetLocalPageHost(), u"pages.sdk.auth.kelmo.localhost");
  EXPECT_EQ(config.GetWindowTitle(), u"Kelmo");  // the edition's product name
  EXPECT_EQ(config.GetServiceCodeOrDefault(), u"drive_client");
  EXPECT_EQ(config.GetStatisticsAppType(), "orbdrive");
  EXPECT_EQ(config.GetUserDataFolder(), webFolder);

  // A mode outside 0..3 keeps the earlier one.
  InitBaseInfo other = AppInfo(webFolder.c_str());
  other.ServiceMode = 5;
  other.WindowTitle = u"Title";
  other.ServiceCode = u"";
  config.SetAppInfo(other);
  EXPECT_EQ(config.GetServerModeNumber(), 2);
  // Only the mode is refused; the rest of the same structure is taken over. The empty service code
  // falls back to one_pc, while the statistics type becomes empty.
  EXPECT_EQ(config.GetWindowTitle(), u"Title");
  EXPECT_EQ(config.GetServiceCodeOrDefault(), u"one_pc");
  EXPECT_EQ(config.GetStatisticsAppType(), "");
  // A later valid mode still moves an object that has been set up before: the local page host now
  // follows StageCorpAuth.
  other.ServiceMode = 1;
  config.SetAppInfo(other);
  EXPECT_EQ(config.GetLocalPageHost(), u"pages.sdk.stage-auth.kelmo.localhost");
}

TEST(ConfigurationFirstStart, WithoutAValidModeEverythingIsEmpty) {
  sdktest::Folder web;
  const std::u16string folder = web.Windows();
  SdkConfiguration config;
  EXPECT_EQ(config.GetAuthHost(), u"");
  InitBaseInfo info = AppInfo(folder.c_str());
  info.ServiceMode = 5;
  config.SetAppInfo(info);
  // There is no earlier mode to keep here, so the number is -1, and the hosts and the title stay
  // empty although the folder is valid.
  EXPECT_EQ(config.GetServerModeNumber(), -1);
  EXPECT_EQ(config.GetLoginHost(), u"");
  EXPECT_EQ(config.GetWindowTitle(), u"");
  EXPECT_FALSE(config.IsCorporateEdition());
}

TEST_F(Configuration, EditionSwitchesOverrideTheHost) {
  struct Case {
    int edition;
    bool keepLogin, terms;
  } cases[] = {{0, false, false}, {1, true, true}, {2, true, false}, {3, false, false}, {4, true, true}};
  for (const Case& c : cases) {
    InitBaseInfo info = AppInfo(webFolder.c_str());
    info.ServiceName = c.edition;
    config.SetAppInfo(info);
    const LoginParameters p = config.Snapshot();
    EXPECT_EQ(p.ShowKeepLogin, c.keepLogin) << c.edition;
    EXPECT_EQ(p.ShowTerms, c.terms) << c.edition;
  }
}

TEST(ConfigurationFolders, AnEmptyUserDataFolderIsInDocuments) {
  sdktest::Folder docs;
  // Points the documents folder at a temporary one, so the default folder is looked for there and
  // not in the user's own documents.
  sdktest::ScopedEnv env("XDG_DOCUMENTS_DIR", docs.Native().c_str());
  SdkConfiguration config;
  // A null folder pointer takes the default: SDKWebView below the documents folder, with a
  // trailing backslash.
  config.SetAppInfo(AppInfo(nullptr));
  EXPECT_EQ(config.GetUserDataFolder(), docs.Windows() + u"SDKWebView\\");
  // The shipped settings give the hosts.
  EXPECT_EQ(config.GetAuthHost(), u"https://auth.kelmodrive.example");
}

TEST(ConfigurationTexts, LanguagesAndImageFolders) {
  struct Case {
    int language;
    const char16_t *tag, *code, *font;
    int charset;
  } cases[] = {
      {0, u"en-US", u"en_us", u"microsoft yahei", 1}, {1, u"ko-KR", u"ko_kr", u"Segoe UI", 129},
      {2, u"zh-CN", u"zh_cn", u"microsoft yahei", 1}, {3, u"zh-TW", u"zh_tw", u"microsoft yahei", 1},
      {4, u"ja-JP", u"ja_jp", u"microsoft yahei", 128}, {7, u"en-US", u"en_us", u"microsoft yahei", 1},
  };
  // Language 7 has no texts of its own and gets the same ones as language 0.
  for (const Case& c : cases) {
    SdkConfiguration config;
    InitBaseInfo info = AppInfo(u"");
    info.language = c.language;
    // Mode 9 is outside 0..3, so these texts are shown not to depend on a valid mode.
    info.ServiceMode = 9;
    config.SetAppInfo(info);
    EXPECT_EQ(config.GetLanguageTag(), c.tag) << c.language;
    EXPECT_EQ(config.GetLanguageCode(), c.code) << c.language;
    EXPECT_EQ(config.GetFontFace(), c.font) << c.language;
    EXPECT_EQ(config.GetFontCharset(), c.charset) << c.language;
  }

  // A scale takes the nearest folder at or above it: 1.1 and 1.25 both give 120 dpi, and 2.01
  // already gives 288. NaN compares false with every number and must end in an empty name.
  struct Scale {
    float scale;
    const char16_t* folder;
  } scales[] = {{0.5f, u"image_96_dpi"},   {1.0f, u"image_96_dpi"},   {1.1f, u"image_120_dpi"},
                {1.25f, u"image_120_dpi"}, {1.5f, u"image_144_dpi"},  {2.0f, u"image_192_dpi"},
                {2.01f, u"image_288_dpi"}, {std::nanf(""), u""}};
  for (const Scale& s : scales) EXPECT_EQ(SdkConfiguration::GetImageFolderName(s.scale), s.folder) << s.scale;
}

TEST_F(Configuration, DpiOfAWindowFollowsTheDisplayOrTheFixedScale) {
  sdktest::PlainWindow window;
  // The display differs from every fixed scale below, so a result of 144 can only come from the
  // display.
  sdktest::DisplayDpi display(144);
  struct Case {
    bool useSysDpi;
    float scale;
    UINT dpi;
    // The length is scaled by DPI / 96: 15 * 144 / 96 = 22.5 gives 22, and 15 * 120 / 96 = 18.75
    // gives 18.
    int32_t scaled15;  // 15 pixels at that DPI, truncated
  } cases[] = {
      {true, 1.25f, 144, 22},
      {false, 1.25f, 120, 18},
      {false, 1.33f, 127, 19},  // 127.68 truncated
      {false, 1.0f, 96, 15},
  };
  for (const Case& c : cases) {
    InitBaseInfo info = AppInfo(webFolder.c_str());
    info.UseSysDpi = c.useSysDpi;
    info.DpiScale = c.scale;
    config.SetAppInfo(info);
    EXPECT_EQ(config.GetDpi(window.Handle()), c.dpi) << c.useSysDpi << " " << c.scale;
    EXPECT_EQ(config.Scale(window.Handle(), 15), c.scaled15) << c.useSysDpi << " " << c.scale;
  }
}

TEST_F(Configuration, AutoLoginTakesMissingIdsFromTheAddress) {
  sdktest::MessageBoxes boxes;
  // Both ids are passed empty, so 77 and 12 can only have come from the query of the address.
  config.SetLastLoginInfo(AutoLogin(u"https://a/x?userIdNo=77&domainId=12", u"", u""));
  EXPECT_EQ(config.Snapshot().userIdNo, u"77");
  EXPECT_EQ(config.Snapshot().domainID, u"12");

  config.SetLastLoginInfo(AutoLogin(u"https://a/x?userIdNo=&domainId=12", u"5", u""));
  EXPECT_EQ(config.Snapshot().userIdNo, u"5");  // an empty value does not replace
  EXPECT_TRUE(boxes.Shown().empty());

  config.SetLastLoginInfo(AutoLogin(u"123456789", u"", u"3"));  // exactly 9 characters
  // Neither the argument nor the address supplies a user id, which brings up the message box.
  // Shown() adds to its own list and returns all of it, so the repeated calls below still find
  // this box.
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].first, u"Error");
  EXPECT_EQ(boxes.Shown()[0].second, u"Auto Login parameter not full!");
  const LoginParameters p = config.Snapshot();
  // The message does not reject the login: the flag, the cookie and the domain id are stored all
  // the same.
  EXPECT_TRUE(p.IsAutoLogin);
  EXPECT_EQ(p.Cookie, u"KD_SES=abc");
  EXPECT_EQ(p.domainID, u"3");
  EXPECT_EQ(p.userIdNo, u"");

  config.ForgetLastLogin();
  EXPECT_FALSE(config.Snapshot().IsAutoLogin);
  EXPECT_EQ(config.Snapshot().Cookie, u"KD_SES=abc");  // the cookie is not a last-login text
}

TEST_F(Configuration, InitialTabOfTheSecondPublicSectorEdition) {
  InitBaseInfo info = AppInfo(webFolder.c_str());
  info.ServiceName = 4;
  config.SetAppInfo(info);
  LastSuccessInfo last{};
  // The two rounds differ only in the email, by one character: a@bc with four gives tab 0, a@b
  // with three gives tab 1.
  last.LastLoginMode = u"email";
  last.LastLoginEmail = u"a@bc";
  config.SetLastLoginInfo(last);
  EXPECT_EQ(config.Snapshot().InitialTab, 0);
  last.LastLoginEmail = u"a@b";
  config.SetLastLoginInfo(last);
  EXPECT_EQ(config.Snapshot().InitialTab, 1);
}

TEST_F(Configuration, GuestAddressesLongerThan50AreParsed) {
  const std::u16string base = u"https://g.localhost/i?resourceId=R1&tenantid=7&category=x&domainid=-3&instanceCode=9";
  ASSERT_GT(base.size(), 51u);
  GuestLoginInfo info{u"own", 1, 2, 3, 4, nullptr};
  // The first 50 characters end in "&cat", so they hold a complete resourceId=R1 and tenantid=7.
  // The structure's own values must still win, which shows that the length decides and not the
  // content.
  const std::u16string fifty = base.substr(0, 50);
  info.m_strUrl = fifty.c_str();
  config.SetGuestInfo(info);
  EXPECT_EQ(config.GetGuestInfo().m_resourceId, u"own");
  EXPECT_EQ(config.GetGuestInfo().m_nTenantid, 1);

  info.m_strUrl = base.c_str();
  config.SetGuestInfo(info);
  const GuestParameters g = config.GetGuestInfo();
  EXPECT_EQ(g.m_resourceId, u"R1");
  EXPECT_EQ(g.m_nTenantid, 7);
  // The x is not a number and gives 0; it does not leave the structure's own 2 in place.
  EXPECT_EQ(g.m_nCategory, 0);
  EXPECT_EQ(g.m_nDomainid, -3);
  EXPECT_EQ(g.m_nInstancecode, 9);
}

TEST_F(Configuration, SelectedDepartment) {
  std::vector<ConnectionService> services{{u"10", u"a.example", u"k1", u"Dept A"},
                                          {u"11", u"b.example", u"k2", u"Dept B"}};
  config.SetConnectionServices(services);
  // The call takes the entries out of the caller's vector, so a list has to be filled again before
  // it is passed a second time.
  EXPECT_TRUE(services.empty());
  std::u16string code, name;
  EXPECT_FALSE(config.GetSelectedDepartment(code, name));  // no domain id

  // The domain id is matched with the first text of an entry. The second text is returned as the
  // code and the fourth as the name.
  config.SetDomainId(u"11");
  ASSERT_TRUE(config.GetSelectedDepartment(code, name));
  EXPECT_EQ(code, u"b.example");
  EXPECT_EQ(name, u"Dept B");

  config.SetDomainId(u"99");
  LastSuccessInfo last{};
  // No service has id 99, so the department comes from this text, split at the @ into code and
  // name. With two @ signs the split is refused and the call returns false.
  last.LastLoginCountryNumber = u"c.example@Dept C";
  last.domainID = u"99";
  config.SetLastLoginInfo(last);
  ASSERT_TRUE(config.GetSelectedDepartment(code, name));
  EXPECT_EQ(code, u"c.example");
  EXPECT_EQ(name, u"Dept C");
  last.LastLoginCountryNumber = u"a@b@c";
  config.SetLastLoginInfo(last);
  EXPECT_FALSE(config.GetSelectedDepartment(code, name));
}

TEST_F(Configuration, MachineIdAndMacList) {
  IpHelperFixture fx;
  fx.AddInterface("eth0", 2, "00:11:22:33:44:55", {"192.168.1.2/24"});
  // An adapter without an IP address still counts in the list. The machine id is the first
  // adapter's address, with dashes for colons.
  fx.AddInterface("eth1", 3, "66:77:88:99:aa:bb", {});
  EXPECT_EQ(config.GetMachineId(), "00-11-22-33-44-55");
  EXPECT_EQ(config.GetMacList(), "00-11-22-33-44-55,66-77-88-99-aa-bb");

  SdkConfiguration given;
  InitBaseInfo info = AppInfo(webFolder.c_str());
  // An address given by the host takes precedence over the adapters and is used as it stands.
  info.MacAddress = u"AA-BB";
  given.SetAppInfo(info);
  EXPECT_EQ(given.GetMachineId(), "AA-BB");
}

TEST_F(Configuration, TheKeyCacheGoesThroughTheFile) {
  config.SetAppInfo(AppInfo(webFolder.c_str()));
  std::string keyId, publicKey;
  EXPECT_FALSE(config.GetKeyCache(keyId, publicKey));

  config.SetKeyCache("key-0042", "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE");
  // Enciphered under the shipped SeedKey, "vault_mint"; the public key in clear.
  EXPECT_EQ(ReadLoginCacheValue(u"encryptdata", u"comValue1", webFolder),
            SeedTextCipher("key-0042", "vault_mint", true));
  EXPECT_EQ(ReadLoginCacheValue(u"encryptdata", u"comValue2", webFolder), "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE");

  // A new object has nothing in memory, so this key must be read from the file and deciphered with
  // the same seed key.
  SdkConfiguration nextRun;
  nextRun.SetAppInfo(AppInfo(webFolder.c_str()));
  ASSERT_TRUE(nextRun.GetKeyCache(keyId, publicKey));
  EXPECT_EQ(keyId, "key-0042");
  EXPECT_EQ(publicKey, "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE");

  // Forgetting writes empty values.
  nextRun.SetKeyCache("", "");
  // The empty values written above must count as no cache, so the call returns false and not an
  // empty key.
  SdkConfiguration third;
  third.SetAppInfo(AppInfo(webFolder.c_str()));
  EXPECT_FALSE(third.GetKeyCache(keyId, publicKey));
}

TEST(ConfigurationKeyCache, BeforeTheApplicationInformationItStaysInMemory) {
  SdkConfiguration bare;
  bare.SetKeyCache("key-7", "PK");
  std::string keyId, publicKey;
  ASSERT_TRUE(bare.GetKeyCache(keyId, publicKey));
  EXPECT_EQ(keyId, "key-7");
  EXPECT_FALSE(std::filesystem::exists(".clientAuthkey$cache"));  // nothing beside the program's working folder
}

TEST_F(Configuration, TheSeedKeyIsASetting) {
  // Appending keeps the fixture's hosts and pages. It has to happen before SetAppInfo, so that the
  // setting is there when the folder is named.
  std::ofstream(web.Native("LoginSDK.ini"), std::ios::app) << "[Keys]\nSeedKey=another key\n";
  config.SetAppInfo(AppInfo(webFolder.c_str()));
  config.SetKeyCache("key-1", "PK");
  EXPECT_EQ(ReadLoginCacheValue(u"encryptdata", u"comValue1", webFolder),
            SeedTextCipher("key-1", "another key", true));
  // If both seed keys gave the same text, the check above would also pass with the shipped key and
  // prove nothing.
  EXPECT_NE(SeedTextCipher("key-1", "another key", true), SeedTextCipher("key-1", "vault_mint", true));
}

TEST_F(Configuration, ThreadsSeeOnlyWholeValues) {
  config.SetAppInfo(AppInfo(webFolder.c_str()));
  // The two values of each pair differ in length and in every character, so a half-written text or
  // a length from the other value equals neither.
  const std::string a(64, 'A'), b(96, 'B');
  const std::u16string ua(40, u'a'), ub(70, u'b');
  std::thread writer([&] {
    for (int i = 0; i < 10000; ++i) {
      const bool even = i % 2 == 0;
      config.SetEncryptedDeviceId(even ? a : b);
      config.SetDomainId(even ? ua : ub);
      // Built anew in each round, because SetConnectionServices empties the vector it is given.
      std::vector<ConnectionService> list{{even ? ua : ub, u"m", u"k", even ? ua : ub}};
      config.SetConnectionServices(list);
    }
  });
  int torn = 0;
  for (int i = 0; i < 10000; ++i) {
    const std::string id = config.GetEncryptedDeviceId();
    // Empty is allowed, since the reader may get here before the first write.
    if (!id.empty() && id != a && id != b) ++torn;
    const std::u16string domain = config.Snapshot().domainID;
    if (!domain.empty() && domain != ua && domain != ub) ++torn;
    std::u16string code, name;
    // Domain id and services are set by separate calls, so a lookup between them may find no
    // department. That is not counted; only a name that is neither whole value is.
    if (config.GetSelectedDepartment(code, name) && name != config.Snapshot().domainID && name != ua && name != ub)
      ++torn;
  }
  // A thread object destroyed while still joinable ends the program. The loop above therefore
  // counts errors and does not leave the test early.
  writer.join();
  EXPECT_EQ(torn, 0);
}
