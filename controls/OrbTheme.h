// The process-wide theme: the palette in force (light or dark), the colour
// of each palette index, the DPI scale of 96-DPI pixel sizes, the display
// language, and the dialogs that registered with it.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>

#include "Platform/Win32/Types.h"

class COrbDialog;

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
  // The light palette; the scale of the system DPI (1.5 when the system
  // does not tell it). Windows use the singleton; tests make their own.
  OrbTheme();

  // 0 black, 1 white, 2-16 from the palette in force, any other index white.
  COLORREF GetColor(std::int32_t index) const;
  // The language of GetUILanguageId, fixed by the first call in the process.
  ExplorerLanguage::Language GetLanguage();

  // Dialog constructors and destructors, on any UI thread. Unregistering
  // removes the first entry of the dialog; none, no effect.
  void RegisterDialog(COrbDialog* dialog);
  void UnregisterDialog(COrbDialog* dialog);
  std::size_t RegisteredDialogCount();

  // 1 light palette, 0 dark; read directly by every window.
  std::int32_t m_bLightTheme = 1;
  std::int32_t m_nLanguageIndex = ExplorerLanguage::English;
  // System DPI / 96: a 96-DPI size s becomes int(s * m_fDpiScale).
  float m_fDpiScale = 1.0f;

 private:
  std::once_flag m_languageOnce;
  std::mutex m_dialogsMutex;
  std::list<COrbDialog*> m_dialogs;  // not owned
};

// The singleton, made on first use.
OrbTheme& GetThemeInfo();

// Colour A weighted by alpha (at most 255) over colour B, channel by channel,
// both of the singleton's palette: alpha 255 gives A, 0 gives B.
COLORREF BlendThemeColor(std::int32_t indexA, UINT alpha, std::int32_t indexB);
// The same over a given theme.
COLORREF BlendThemeColor(const OrbTheme& theme, std::int32_t indexA, UINT alpha, std::int32_t indexB);
