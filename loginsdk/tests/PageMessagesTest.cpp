/*
 * Checks the messages built for the login page and the texts looked up for the user. Builders are
 * mostly compared through DataOf, which unwraps the envelope, while one test pins exact bytes. The
 * department tests feed the shared configuration and a cache file, then read back the list. The
 * language tests write their own sheet and watch the captured message boxes, and the last test
 * walks the shipped sheet through platforms and languages.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

#include "loginsdk/LanguageResource.h"
#include "loginsdk/LocalFiles.h"
#include "loginsdk/PageMessages.h"
#include "loginsdk/SdkConfiguration.h"
#include "loginsdk/tests/SdkTestSupport.h"

using namespace LoginSDK;
using nlohmann::json;

namespace {

// The "data" of a message, after checking both layers of its form.
json DataOf(const std::u16string& message) {
  // A message is JSON twice over: a quoted string whose content is again a JSON text, each layer
  // ending in a newline. The receiver has to parse twice, and so does this helper.
  const std::string outer = Utf16ToUtf8(message);
  EXPECT_EQ(outer.back(), '\n');
  const json text = json::parse(outer);
  EXPECT_TRUE(text.is_string());
  const std::string inner = text.get<std::string>();
  EXPECT_EQ(inner.back(), '\n');
  const json envelope = json::parse(inner);
  EXPECT_EQ(envelope.value("type", ""), "modifyUI");
  EXPECT_EQ(envelope.size(), 2u);
  return envelope["data"];
}

// The outer layer escapes the quotes of the inner one, and members stand in alphabetical order
// because nlohmann::json sorts the keys of an object.
TEST(PageMessages, EnvelopeBytes) {
  EXPECT_EQ(Utf16ToUtf8(BuildEnableLoginButtonMessage(true)),
            "\"{\\\"data\\\":{\\\"enableLoginButton\\\":true},\\\"type\\\":\\\"modifyUI\\\"}\\n\"\n");
  EXPECT_EQ(Utf16ToUtf8(BuildPhoneInputMessage(u"010", u"+82")),
            "\"{\\\"data\\\":{\\\"setCountryNumber\\\":\\\"+82\\\",\\\"setEditText\\\":\\\"010\\\",\\\"setErrorText\\\":"
            "\\\"\\\"},\\\"type\\\":\\\"modifyUI\\\"}\\n\"\n");
}

TEST(PageMessages, Builders) {
  // Icon names are matched by case, so TavvoId gives an empty value. The last row passes an empty
  // country; as the data are compared whole, setCountryNumber must then be absent, whereas 81
  // makes it appear below.
  const std::pair<std::u16string, json> cases[] = {
      {BuildClearInputMessage(), {{"setEditText", ""}, {"setErrorText", ""}}},
      {BuildEnableLoginButtonMessage(false), {{"enableLoginButton", false}}},
      {BuildEditTextMessage(u"ann \"q\" \u00e9\u65e5"), {{"setEditText", "ann \"q\" \xC3\xA9\xE6\x97\xA5"}}},
      {BuildErrorTextMessage(u""), {{"setErrorText", ""}}},
      {BuildKeepLoginMessage(true), {{"setKeepLogin", true}}},
      {BuildNoPermissionAlertMessage(true), {{"showNoPermissionAlert", true}}},
      {BuildIdTipIconMessage(u"tavvoId"), {{"showIDTipIcon", "tavvoId"}}},
      {BuildIdTipIconMessage(u"ribboId"), {{"showIDTipIcon", "ribboId"}}},
      {BuildIdTipIconMessage(u"TavvoId"), {{"showIDTipIcon", ""}}},
      {BuildInitLoginMessage(u"e", u"t", u"", u"ribboId", true, false, true, 2, u""),
       {{"setEditText", "e"}, {"setTipsText", "t"}, {"setErrorText", ""}, {"showIDTipIcon", "ribboId"},
        {"enableLoginButton", true}, {"showCaption", true}, {"showKeepLogin", false}, {"showTerms", true},
        {"tab_select_mode", 2}}},
  };
  for (const auto& [message, data] : cases) {
    SCOPED_TRACE(Utf16ToUtf8(message));
    EXPECT_EQ(DataOf(message), data);
  }
  json init = DataOf(BuildInitLoginMessage(u"", u"", u"", u"", false, false, false, 1, u"81"));
  EXPECT_EQ(init.value("setCountryNumber", ""), "81");
}

class DepartmentMessages : public ::testing::Test {
 protected:
  // The configuration is shared by the whole process, so services and domain are emptied before
  // each test and again after it.
  void SetUp() override {
    const std::u16string folder = m_web.Windows();
    InitBaseInfo info{};
    info.ServiceName = 4;
    info.ServiceMode = 1;
    info.UserDataFolder = folder.c_str();
    info.DpiScale = 1.0f;
    config.SetAppInfo(info);
    std::vector<ConnectionService> none;
    config.SetConnectionServices(none);
    config.SetDomainId(u"");
  }
  void TearDown() override {
    std::vector<ConnectionService> none;
    config.SetConnectionServices(none);
    config.SetDomainId(u"");
  }
  // The service's mail domain serves as the code, and its one name fills the members for all three
  // languages.
  static json Department(const std::string& code, const std::string& name) {
    return {{"departmentCode", code}, {"nameJpn", name}, {"NameEng", name}, {"NameKor", name}};
  }

  SdkConfiguration& config = SdkConfiguration::GetInstance();
  sdktest::Folder m_web;
};

TEST_F(DepartmentMessages, ServiceListWithSelection) {
  std::u16string message;
  // Without services there is nothing to build: false comes back and the text stays empty.
  EXPECT_FALSE(BuildDepartmentMessage(message));
  EXPECT_TRUE(message.empty());
  std::vector<ConnectionService> services = {{u"D1", u"one.test", u"K1", u"One"}, {u"D2", u"two.test", u"K2", u"Two"}};
  config.SetConnectionServices(services);
  config.SetDomainId(u"D2");
  ASSERT_TRUE(BuildDepartmentMessage(message));
  json data = DataOf(message);
  EXPECT_EQ(data["departmentList"], json::array({Department("one.test", "One"), Department("two.test", "Two")}));
  EXPECT_EQ(data["setselecteddepart"], Department("two.test", "Two"));
  EXPECT_EQ(data["setErrorText"], "");
  // An id that matches no service still gives the list, just without a selected entry.
  config.SetDomainId(u"D9");
  ASSERT_TRUE(BuildDepartmentMessage(message));
  EXPECT_FALSE(DataOf(message).contains("setselecteddepart"));
}

TEST_F(DepartmentMessages, LocalDomainsAndSelection) {
  std::u16string message;
  EXPECT_FALSE(BuildLocalDepartmentMessage(message));
  // The cached domains are separated by semicolons. Each serves as its own name, and they come
  // ahead of the services in the list.
  WriteLoginCacheValue(u"loginsdk", u"localdomain", "a.test;b.test", m_web.Windows());
  std::vector<ConnectionService> services = {{u"D2", u"two.test", u"K2", u"Two"}};
  config.SetConnectionServices(services);
  config.SetDomainId(u"D2");
  ASSERT_TRUE(BuildLocalDepartmentMessage(message));
  json data = DataOf(message);
  EXPECT_EQ(data["departmentList"], json::array({Department("a.test", "a.test"), Department("b.test", "b.test"),
                                                 Department("two.test", "Two")}));
  EXPECT_EQ(data["setselecteddepart"], Department("two.test", "Two"));
}

class LanguageTexts : public ::testing::Test {
 protected:
  // The temporary stream is closed at the end of the statement, so the file is complete before a
  // lookup reads it.
  void Write(const json& sheet) { std::ofstream(m_res.Native("Language.json")) << json{{"Sheet1", sheet}}.dump(); }
  // The suffix tells rows with the same key apart: suffix 2 gives ko2, en2 and so on.
  static json Row(const std::string& key, const std::string& suffix) {
    return {{"Catetory", "c"},         {"Key", key},
            {"Korean", "ko" + suffix}, {"English", "en" + suffix},
            {"Chinese Simplified", "cn" + suffix}, {"Chinese Traditional", "tw" + suffix},
            {"Japanese", "ja" + suffix}};
  }
  sdktest::Folder m_res;
  sdktest::MessageBoxes m_boxes;
};

TEST_F(LanguageTexts, ColumnsDuplicatesAndFallback) {
  json partial = {{"Key", "partial"}, {"English", "en-p"}};
  Write(json::array({Row("greet", "1"), Row("greet", "2"), partial}));
  LanguageResource texts(m_res.Windows());
  // Numbers 1 to 4 have their own column; the others tried, 0, 5, 99 and -1, take English. The
  // later of two rows with one key wins, hence the 2 in each text.
  const std::pair<int, const char16_t*> columns[] = {{1, u"ko2"}, {2, u"cn2"}, {3, u"tw2"}, {4, u"ja2"},
                                                     {0, u"en2"}, {5, u"en2"}, {99, u"en2"}, {-1, u"en2"}};
  for (auto [language, text] : columns) EXPECT_EQ(texts.GetString("greet", language), text) << language;
  // A row without a member keeps the row before's text for it.
  EXPECT_EQ(texts.GetString("partial", 1), u"ko2");
  EXPECT_EQ(texts.GetString("partial", 0), u"en-p");
  EXPECT_TRUE(m_boxes.Shown().empty());

  EXPECT_EQ(texts.GetString("missing", 0), u"");
  ASSERT_EQ(m_boxes.Shown().size(), 1u);
  EXPECT_EQ(m_boxes.Shown()[0].first, u"Resource Warning");
  EXPECT_EQ(m_boxes.Shown()[0].second, u"Resource File not found!\r\nStringKey=missing");
}

TEST_F(LanguageTexts, UnreadableRowEndsTheLoad) {
  json bad = Row("bad", "x");
  // An object where text is expected stops the reading: the row before it is kept, the one after
  // it is lost, and looking that one up shows the single box.
  bad["English"] = json{{"not", "text"}};
  Write(json::array({Row("first", ""), bad, Row("third", "")}));
  LanguageResource texts(m_res.Windows());
  EXPECT_EQ(texts.GetString("first", 0), u"en");
  EXPECT_EQ(texts.GetString("third", 0), u"");
  EXPECT_EQ(m_boxes.Shown().size(), 1u);
}

TEST_F(LanguageTexts, MissingFileWarnsAtEveryLookupUntilItIsThere) {
  LanguageResource texts(m_res.Windows());
  EXPECT_EQ(texts.GetString("greet", 0), u"");
  EXPECT_EQ(texts.GetString("greet", 0), u"");
  auto shown = m_boxes.Shown();
  ASSERT_EQ(shown.size(), 2u);
  for (auto& [caption, text] : shown) {
    EXPECT_EQ(caption, u"Resource Warning");
    EXPECT_EQ(text, u"Resource File not found!\r\nDid you forget copy 'LoginRes' Folder to execution directory?\r\n" +
                        m_res.Windows());
  }
  // The failed load is not final, so the same object picks the file up at its next lookup.
  Write(json::array({Row("greet", "")}));
  EXPECT_EQ(texts.GetString("greet", 4), u"ja");
  EXPECT_EQ(m_boxes.Shown().size(), 2u);
}

TEST(LoginErrorTexts, ShippedFileHoldsEveryTextLookedUp) {
  sdktest::MessageBoxes boxes;
  sdktest::Folder web;
  const std::u16string folder = web.Windows();
  for (int platform = 0; platform <= 4; ++platform) {
    for (int language = 0; language <= 4; ++language) {
      InitBaseInfo info{};
      info.language = language;
      info.ServiceName = platform;
      info.ServiceMode = 1;
      info.UserDataFolder = folder.c_str();
      info.DpiScale = 1.0f;
      SdkConfiguration::GetInstance().SetAppInfo(info);
      // These kinds have texts in the sheet that must replace the given one: 5 platforms, 5
      // languages and 8 kinds make 200 calls. A key missing from the sheet would also show a box,
      // which the check after the loops would catch.
      for (int kind : {2, 3, 4, 5, 6, 7, 8, 15}) {
        const std::u16string text = TranslateLoginError(kind, u"given");
        EXPECT_FALSE(text.empty()) << platform << " " << language << " " << kind;
        EXPECT_NE(text, u"given");
      }
      // Kind 11 has one fixed text whatever the language, and the kinds below hand the caller's
      // text back unchanged.
      EXPECT_EQ(TranslateLoginError(11, u"given"), u"Account do not have permission");
      for (int kind : {0, 1, 9, 10, 12, 99}) EXPECT_EQ(TranslateLoginError(kind, u"given"), u"given");
    }
  }
  EXPECT_TRUE(boxes.Shown().empty());
  // The platforms pick their own texts for an invalid account.
  auto& texts = LanguageResource::GetInstance();
  EXPECT_NE(texts.GetString("login_error_invalid_account_zolt", 0), texts.GetString("login_error_invalid_account", 0));
}

}  // namespace
