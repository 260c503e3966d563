/*
 * Looks up interface texts by key in a table read from a JSON file, and maps login error kinds to
 * those texts. The table is loaded by the first lookup, not by the constructor: GetString loads
 * it, copies the wanted row under the lock and picks the language afterwards. TranslateLoginError
 * goes through the shared instance, so the texts it looks up follow the configured language.
 */
#include "loginsdk/LanguageResource.h"

#include <exception>
#include <fstream>
#include <iterator>

#include "Platform/Win32/PathMap.h"
#include "webview/JsonText.h"
#include "loginsdk/LocalFiles.h"
#include "loginsdk/SdkConfiguration.h"
#include "loginsdk/SdkMessageBox.h"
#include "loginsdk/TextUtil.h"
#include "loginsdk/UtilFormat.h"

namespace LoginSDK {

LanguageResource& LanguageResource::GetInstance() {
  // Created on first use and not deleted, so the table stays usable while static objects are
  // destroyed at exit.
  static LanguageResource* resource = new LanguageResource(GetLoginResFolder());
  return *resource;
}

LanguageResource::LanguageResource(std::u16string folder) : m_folder(std::move(folder)) {}

// The caller must hold m_lock. Each early return leaves m_rows as it was, so an empty table stays
// empty; GetString takes that as not loaded, warns, and tries again at the next lookup.
void LanguageResource::Load() {
  std::string native;
  if (Platform::ToNativePath(m_folder + u"Language.json", native) != 0) return;
  std::ifstream in(native, std::ios::binary);
  if (!in) return;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Json::Value root;
  if (!ParseJson(text, root) || !root.isObject() || !root["Sheet1"].isArray()) return;
  // One record for all rows: a member a row lacks keeps the row before's.
  LanguageRow row;
  try {
    for (const Json::Value& element : root["Sheet1"]) {
      if (!element.isObject()) continue;
      auto text8 = [&](const char* name, std::string& out) {
        // asString throws for an array or object value, which leads to the catch below.
        if (element.isMember(name)) out = element[name].asString();
      };
      auto text16 = [&](const char* name, std::u16string& out) {
        if (element.isMember(name)) out = Utf8ToUtf16(element[name].asString());
      };
      text8("Catetory", row.Catetory);
      text8("Key", row.Key);
      text16("Korean", row.Korean);
      text16("English", row.English);
      text16("Chinese Simplified", row.ChineseSimplified);
      text16("Chinese Traditional", row.ChineseTraditional);
      text16("Japanese", row.Japanese);
      // When a key occurs twice, the later row replaces the earlier one.
      m_rows[row.Key] = row;
    }
  } catch (const std::exception&) {
    // A row that cannot be read ends the load; the rows before it stay.
  }
}

std::u16string LanguageResource::GetString(const std::string& key) {
  return GetString(key, SdkConfiguration::GetInstance().GetLanguage());
}

std::u16string LanguageResource::GetString(const std::string& key, int32_t language) {
  // A copy, so that the row can be used after the lock is released.
  LanguageRow row;
  bool loaded = true;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_rows.empty()) Load();
    // Still empty after Load covers a missing file as well as one without usable rows; both get
    // the same warning.
    loaded = !m_rows.empty();
    if (auto it = m_rows.find(key); it != m_rows.end()) {
      row = it->second;
      found = true;
    }
  }
  // The box is shown without the lock: it may run a message loop.
  if (!loaded) {
    SdkMessageBox(FormatW(u"Resource File not found!\r\nDid you forget copy 'LoginRes' Folder to execution "
                          u"directory?\r\n%s",
                          m_folder.c_str()),
                  u"Resource Warning");
    return {};
  }
  if (!found) {
    SdkMessageBox(FormatW(u"Resource File not found!\r\nStringKey=%s", Utf8ToUtf16OrBytes(key).c_str()),
                  u"Resource Warning");
    return {};
  }
  switch (language) {
    case 1: return row.Korean;
    case 2: return row.ChineseSimplified;
    case 3: return row.ChineseTraditional;
    case 4: return row.Japanese;
    default: return row.English;
  }
}

// Chooses by error kind and, for kinds 3, 7 and 8, also by the configured ServiceName. Kind 7 on
// platform 1 looks up "welogin_search_phone_error", while on platform 0 or 4 it looks up
// "login_error_invalid_account_zolt". Kind 11 has a fixed English text whatever the language; a
// kind without a case returns the caller's text unchanged.
std::u16string TranslateLoginError(int32_t kind, const std::u16string& text) {
  LanguageResource& texts = LanguageResource::GetInstance();
  const int32_t platform = SdkConfiguration::GetInstance().Snapshot().ServiceName;
  switch (kind) {
    case 2: return texts.GetString("login_error_noinput");
    case 3:
      if (platform == 0) return texts.GetString("login_error_invalid_account_zolt");
      if (platform == 4) return texts.GetString("login_error_step1_invalid_account_ppp");
      return texts.GetString("login_error_invalid_account");
    case 4: return texts.GetString("login_error_unknown");
    case 5: return texts.GetString("login_error_step1_network");
    case 6: return texts.GetString("setting_proxy_error_fail");
    case 7:
      return texts.GetString(platform == 0 || platform == 4 ? "login_error_invalid_account_zolt"
                                                            : "welogin_search_phone_error");
    case 8:
      return texts.GetString(platform == 0 || platform == 4 ? "login_error_invalid_account_zolt"
                                                            : "welogin_search_account_error");
    case 11: return u"Account do not have permission";
    case 15: return texts.GetString("login_ssl_domain_error");
    default: return text;
  }
}

}  // namespace LoginSDK
