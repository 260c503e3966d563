// The login component's interface texts in five languages, read from
// "Language.json" in the resource folder, and the texts of login errors.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace LoginSDK {

struct LanguageRow {
  std::string Catetory;
  std::string Key;
  std::u16string Korean;
  std::u16string English;
  std::u16string ChineseSimplified;
  std::u16string ChineseTraditional;
  std::u16string Japanese;
};

class LanguageResource {
 public:
  // The process's table over the program's "LoginRes\".
  static LanguageResource& GetInstance();
  // folder: the resource folder, with a trailing separator.
  explicit LanguageResource(std::u16string folder);

  // The text of the configured language. A missing file (tried again at
  // every lookup) or key shows a "Resource Warning" box and answers "".
  std::u16string GetString(const std::string& key);
  // The text of a language number: 1 Korean, 2 Chinese Simplified, 3 Chinese
  // Traditional, 4 Japanese, any other English.
  std::u16string GetString(const std::string& key, int32_t language);

 private:
  void Load();

  const std::u16string m_folder;
  std::mutex m_lock;
  std::map<std::string, LanguageRow> m_rows;
};

// The text shown for a login error kind (see the table in the source).
std::u16string TranslateLoginError(int32_t kind, const std::u16string& text);

}  // namespace LoginSDK
