// The process-wide theme: here its display language, which picks
// per-language names, images and pages.
#pragma once

#include <cstdint>
#include <mutex>

#include "Platform/Win32/Types.h"

namespace ExplorerLanguage {
enum Language : std::int32_t {
  Korean = 0,
  English = 1,
  Japanese = 2,
  SimplifiedChinese = 3,
  TraditionalChinese = 4,
};
}  // namespace ExplorerLanguage

// 1042 Korean, 1033 English, 1041 Japanese, 2052 Simplified and 1028
// Traditional Chinese; any other id English.
ExplorerLanguage::Language LanguageOfUILanguageId(LANGID id);

class OrbTheme {
 public:
  // The language of GetUILanguageId, fixed by the first call in the process.
  ExplorerLanguage::Language GetLanguage();

 private:
  std::once_flag m_languageOnce;
  std::int32_t m_nLanguageIndex = ExplorerLanguage::English;
};

// The singleton, made on first use.
OrbTheme& GetThemeInfo();
