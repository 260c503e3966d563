/*
 * Checks the way from the SDK to the host: LoginSDKManager passes events to the callbacks in an
 * EventCallbackBase table, SDKLog adds a prefix and sends lines to WriteLog or to a file of its
 * own, and SDKOutput writes the host's structures as log text. Manager and configuration are
 * shared by the whole process, so tests install a LogCapture, which sets a table and replaces it
 * with an empty one when it goes. Setting another table displaces that of the capture, and a test
 * that does so has to put WriteLog in again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loginsdk/LogMask.h"
#include "loginsdk/LoginSDKManager.h"
#include "loginsdk/SDKOutput.h"
#include "loginsdk/SdkConfiguration.h"
#include "loginsdk/tests/SdkTestSupport.h"

using Lumora::LoginSDKManager;
using Lumora::SDKLog;

namespace {

// The table holds plain function pointers, which cannot carry a test's own state, so the callbacks
// record here. A test that uses the list clears it first.
std::vector<std::u16string> g_events;
void OnLoginSuccess(const char16_t* url, const char16_t* cookie, const char16_t* mode, const char16_t* id,
                    const char16_t* country, bool keep) {
  // Joining all arguments into one text lets a single comparison catch a lost or swapped one.
  g_events.push_back(std::u16string(u"success ") + url + u"|" + cookie + u"|" + mode + u"|" + id + u"|" + country +
                     (keep ? u"|1" : u"|0"));
}
void OnRefreshCookieError(const char16_t* text) { g_events.push_back(std::u16string(u"refresh ") + text); }
void OnResizeRequest(int32_t w, int32_t h) {
  g_events.push_back(u"resize " + sdktest::U(std::to_string(w) + "," + std::to_string(h)));
}

// Writes WriteLogSelf into the process's configuration; put back after the test.
void SetWriteLogSelf(bool on) {
  InitBaseInfo info{};
  info.ServiceMode = 9;
  info.WriteLogSelf = on;
  // A folder is named because a missing one would be replaced by one in the user's documents.
  info.UserDataFolder = u"C:\\tmp\\";
  LoginSDK::SdkConfiguration::GetInstance().SetAppInfo(info);
}

}  // namespace

TEST(LoginSDKManager, NullCallbacksOfTheThreeNamedEventsAreLogged) {
  sdktest::LogCapture log;  // a table with WriteLog only
  auto& manager = LoginSDKManager::GetInstance();
  manager.OnLoginSuccess(u"https://x", u"c", u"email", u"id", u"82", true);
  manager.OnLogout();
  manager.NotifyCloseLoginPannel();
  manager.OnRefreshCookieError(u"gone");
  manager.OnGuestPageClose();
  manager.OnHotKey(256, 87, 0);
  manager.OnResizeRequest(0, 75);

  const std::vector<std::u16string> expected{
      u"[SDKLog]Lumora::LoginSDKManager::OnLoginSuccess : OnEventInterface is not set.",
      u"[SDKLog]Lumora::LoginSDKManager::OnLogout : OnEventInterface is not set.",
      u"[SDKLog]Lumora::LoginSDKManager::NotifyCloseLoginPannel : OnEventInterface is not set.",
  };
  // Seven events were raised, but only three leave a line, in the order of the calls. The other
  // four stay silent when their entry is null.
  EXPECT_EQ(log.Texts(), expected);
  for (const auto& line : log.Lines()) EXPECT_EQ(line.level, SUNVEY_LOG_ERROR);
}

TEST(LoginSDKManager, EventsReachTheHostAndANullEntrySilencesOne) {
  sdktest::LogCapture log;
  g_events.clear();
  EventCallbackBase table{};
  // This table replaces the one LogCapture installed. Without this entry no line could arrive, and
  // the check for an empty log at the end would prove nothing.
  table.WriteLog = &sdktest::LogCapture::Write;
  table.OnLoginSuccess = &OnLoginSuccess;
  table.OnRefreshCookieError = &OnRefreshCookieError;
  table.OnResizeRequest = &OnResizeRequest;
  auto& manager = LoginSDKManager::GetInstance();
  manager.SetEventCallbacks(table);
  manager.OnLoginSuccess(u"https://ok", u"KD_SES=1", u"email", u"42", u"82", true);
  manager.OnRefreshCookieError(u"expired");
  manager.OnResizeRequest(0, 75);

  table.OnRefreshCookieError = nullptr;
  manager.SetEventCallbacks(table);
  // The entry is now null, so this must leave neither an event nor an error line.
  manager.OnRefreshCookieError(u"again");
  const std::vector<std::u16string> expected{u"success https://ok|KD_SES=1|email|42|82|1", u"refresh expired",
                                             u"resize 0,75"};
  EXPECT_EQ(g_events, expected);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(SDKLog, PrefixAndOwnFile) {
  sdktest::Folder data;
  // Moves the SDK's own log file into the temporary folder, where it starts out absent.
  sdktest::ScopedEnv env("XDG_DATA_HOME", data.Native().c_str());
  const std::string file = data.Native("TEMP/NativeLoginSDKLog.txt");
  {
    // The inner block ends this capture early. Its destructor clears the table, so the later
    // warning has no WriteLog to go to.
    sdktest::LogCapture log;
    SDKLog(SUNVEY_LOG_DEBUG, u"step one");
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].text, u"[SDKLog]step one");
    EXPECT_EQ(log.Lines()[0].level, SUNVEY_LOG_DEBUG);
  }
  EXPECT_EQ(testsupport::ReadFile(file), "");  // the own file is off

  SetWriteLogSelf(true);
  SDKLog(SUNVEY_LOG_WARNING, u"only in the file");  // no WriteLog set
  // Switched off again at once, since the configuration outlives the test and later lines would go
  // on into the file.
  SetWriteLogSelf(false);
  const std::string text = testsupport::ReadFile(file);
  // The first 12 characters are left out of the comparison. The length is asserted because substr
  // throws when its start lies beyond the end.
  ASSERT_GE(text.size(), 12u);
  EXPECT_EQ(text.substr(12), "[Warn]:only in the file\n");
}

TEST(SDKOutput, TheFiveDumpsByteForByte) {
  sdktest::LogCapture log;
  // The dump gives a length of 100 for these 120 characters, so the count stops at 100, and the
  // address itself is not printed.
  const std::u16string mac120(120, u'm');
  InitBaseInfo app{};
  app.language = 1;
  app.ServiceName = 2;
  app.ServiceMode = 1;
  app.ServiceCode = u"drive_client";
  app.DeviceId = u"dev-1";
  app.MacAddress = mac120.c_str();
  app.AppVersion = u"4.2.1";
  app.UserAgent = u"UA/1";
  app.timeZone = u"Asia/Seoul";
  // A window handle is printed as 16 hexadecimal digits with leading zeros, the button colour
  // below in decimal: 0x000C64E0 is 812256.
  app.hParentWnd = reinterpret_cast<HWND>(0x1A2B);
  app.ShowDevTools = true;
  app.IconPath = u"C:\\icon.ico";
  app.uButtonColor = 0x000C64E0;
  app.bShowTitle = true;
  app.WindowTitle = u"Sign in";
  app.ShowTerms = true;
  LoginSDK::SDKOutput::OutputAppInfo(app);

  GuestLoginInfo guest{u"res", 1, 2, 3, 4, u"https://g"};
  LoginSDK::SDKOutput::OutputGuestLoginInfo(guest);

  LastSuccessInfo last{};
  last.LastLoginEmail = u"ann@corp.example";
  last.LastLoginPhoneNumber = u"";
  last.LastLoginCountryNumber = u"82";
  last.LastLoginMode = u"email";
  last.KelmoLoginIDList = u"ids";
  last.IsAutoLogin = true;
  // Of the cookie only the length is logged, here 13, as with the email's 16. The user id appears
  // as a hash.
  last.Cookie = u"KD_SES=secret";
  last.userIdNo = u"77001";
  last.domainID = u"12";
  LoginSDK::SDKOutput::OutputLastLoginInfo(last);

  // The user name is printed, but the password's brackets must stay empty although one is given.
  NetInfo net{false, true, u"proxy.localhost", u"3128", u"ann", u"p4ssw0rd", 6, 5};
  LoginSDK::SDKOutput::OutputNetInfo(net);

  // Only the value of key is replaced by its hash; state and next stay readable.
  SSOLoginInfo sso{u"kelmodrive://sso?key=ONE-TIME&state=s&next=a", 0};
  LoginSDK::SDKOutput::OutputSSOLoginInfo(sso);

  const std::vector<std::u16string> expected{
      u"[SDKLog]\r\n[SDKOutpu]InitBaseInfo:language[1]ServiceName[2]ServiceMode[1]ServiceCode[drive_client]"
      u"DeviceId[dev-1]macAddresslenth[100]\nAppVersion[4.2.1]UserAgent[UA/1]timeZone[Asia/Seoul]ChildWindow[0]"
      u"hParentWnd[0000000000001A2B]ShowDevTools[1]\nIconPath[C:\\icon.ico]WriteLogSelf[0]UseSysDpi[0]"
      u"uButtonColor[812256]bShowTitle[1]\nWindowTitle[Sign in]IsLayerStyle[0]ShowKeepLogin[0]ShowTerms[1]\r\n\r\n",
      u"[SDKLog]\r\n[SDKOutpu]GuestLoginInfo:m_resourceId[res]m_nTenantid[1]m_nCategory[2]m_nDomainid[3]"
      u"m_nInstancecode[4]\nm_strUrl[https://g]\r\n\r\n",
      u"[SDKLog]\r\n[SDKOutpu]LastSuccessInfo:LastLoginEmailLength[16]LastLoginPhoneNumberLength[0]"
      u"LastLoginCountryNumberlength[2]LastLoginMode[email]\nKelmoLoginIDList[ids]IsAutoLogin[1]Cookie length[13]"
      u"userIdNo[" + LoginSDK::HashText8(u"77001") + u"]domainID[12]\r\n",
      u"[SDKLog]\r\n[SDKOutpu]NetInfo:bUseSocks5Proxy[0]bUseHttpProxy[1]strHost[proxy.localhost]strPort[3128]"
      u"strUserName[ann]strPassword[]iNetTimeOut[6]iNetConnectTimeOut[5]\r\n\r\n",
      u"[SDKLog]\r\n[SDKOutpu]SSOLoginInfo:strRedirecturl[kelmodrive://sso?key=" + LoginSDK::HashText8(u"ONE-TIME") +
          u"&state=s&next=a]\r\n\r\n",
  };
  // The loop below indexes the recorded lines by the expected count, so a missing line has to stop
  // the test here.
  ASSERT_EQ(log.Texts().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(log.Texts()[i], expected[i]) << i;
  for (const auto& line : log.Lines()) EXPECT_EQ(line.level, SUNVEY_LOG_INFO);
}

TEST(SDKOutput, NullTextsAreEmpty) {
  // Value initialisation leaves the text pointers null; they must print as empty brackets.
  NetInfo net{};
  EXPECT_EQ(LoginSDK::SDKOutput::FormatNetInfo(net),
            u"\r\n[SDKOutpu]NetInfo:bUseSocks5Proxy[0]bUseHttpProxy[0]strHost[]strPort[]strUserName[]strPassword[]"
            u"iNetTimeOut[0]iNetConnectTimeOut[0]\r\n\r\n");
  LastSuccessInfo last{};
  // A null user id gives empty brackets too, not the hash of an empty text.
  EXPECT_NE(LoginSDK::SDKOutput::FormatLastLoginInfo(last).find(u"userIdNo[]domainID[]"), std::u16string::npos);
}
