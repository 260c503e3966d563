/*
 * Maps a Windows UI language id to the program's language and hands out the one shared theme.
 */
#include "controls/OrbTheme.h"

#include "NuCommon/LocalizedRootNames.h"

ExplorerLanguage::Language LanguageOfUILanguageId(LANGID id) {
  switch (id) {
    case 1042:
      return ExplorerLanguage::Korean;
    case 1041:
      return ExplorerLanguage::Japanese;
    case 2052:
      return ExplorerLanguage::SimplifiedChinese;
    case 1028:
      return ExplorerLanguage::TraditionalChinese;
    default:
      return ExplorerLanguage::English;
  }
}

ExplorerLanguage::Language OrbTheme::GetLanguage() {
  // Threads may race to the first call. Later calls read the stored index, so a changed UI
  // language goes unnoticed.
  std::call_once(m_languageOnce, [this] { m_nLanguageIndex = LanguageOfUILanguageId(GetUILanguageId()); });
  return static_cast<ExplorerLanguage::Language>(m_nLanguageIndex);
}

OrbTheme& GetThemeInfo() {
  static OrbTheme theme;
  return theme;
}
