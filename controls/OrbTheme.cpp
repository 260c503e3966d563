#include "controls/OrbTheme.h"

#include <algorithm>

#include "NuCommon/LocalizedRootNames.h"
#include "OrbCommon/JsonUtil.h"

namespace {

// #RRGGBB of indexes 2-16.
constexpr DWORD kLight[] = {0xFFFFFF, 0xF6F7FA, 0xFFFFFF, 0xF5F5F5, 0x000000, 0x62636D, 0x9398A0, 0x4078FF,
                            0xFF3B30, 0xF4F6FA, 0xEAECF0, 0x000000, 0xE5E5E5, 0xDADADA, 0xF4F4F4};
constexpr DWORD kDark[] = {0x313335, 0x393B3D, 0x404147, 0x393B3D, 0xF0F0F2, 0xA4A7AC, 0x9398A0, 0x6995FF,
                           0xFF675E, 0x5F6170, 0x51525F, 0x000000, 0x5A5C5D, 0xDADADA, 0x464749};

constexpr COLORREF FromHex(DWORD rgb) {
  return RGB(static_cast<BYTE>(rgb >> 16), static_cast<BYTE>(rgb >> 8), static_cast<BYTE>(rgb));
}

}  // namespace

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

OrbTheme::OrbTheme() : m_fDpiScale(OrbCommon::GetDpiScale(1.5f)) {}

COLORREF OrbTheme::GetColor(std::int32_t index) const {
  if (index == 0) return RGB(0, 0, 0);
  if (index < 2 || index > 16) return RGB(255, 255, 255);
  return FromHex((m_bLightTheme ? kLight : kDark)[index - 2]);
}

ExplorerLanguage::Language OrbTheme::GetLanguage() {
  std::call_once(m_languageOnce, [this] { m_nLanguageIndex = LanguageOfUILanguageId(GetUILanguageId()); });
  return static_cast<ExplorerLanguage::Language>(m_nLanguageIndex);
}

void OrbTheme::RegisterDialog(COrbDialog* dialog) {
  std::lock_guard lock(m_dialogsMutex);
  m_dialogs.push_back(dialog);
}

void OrbTheme::UnregisterDialog(COrbDialog* dialog) {
  std::lock_guard lock(m_dialogsMutex);
  auto it = std::find(m_dialogs.begin(), m_dialogs.end(), dialog);
  if (it != m_dialogs.end()) m_dialogs.erase(it);
}

std::size_t OrbTheme::RegisteredDialogCount() {
  std::lock_guard lock(m_dialogsMutex);
  return m_dialogs.size();
}

OrbTheme& GetThemeInfo() {
  static OrbTheme theme;
  return theme;
}

COLORREF BlendThemeColor(const OrbTheme& theme, std::int32_t indexA, UINT alpha, std::int32_t indexB) {
  const COLORREF a = theme.GetColor(indexA);
  const COLORREF b = theme.GetColor(indexB);
  const UINT f = std::min(alpha, 255u);
  const UINT g = 255 - f;
  auto channel = [&](BYTE ca, BYTE cb) { return static_cast<BYTE>((cb * g + ca * f) / 255); };
  return RGB(channel(GetRValue(a), GetRValue(b)), channel(GetGValue(a), GetGValue(b)),
             channel(GetBValue(a), GetBValue(b)));
}

COLORREF BlendThemeColor(std::int32_t indexA, UINT alpha, std::int32_t indexB) {
  return BlendThemeColor(GetThemeInfo(), indexA, alpha, indexB);
}
