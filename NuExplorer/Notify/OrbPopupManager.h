// The main window's notice balloons: how often a balloon of each kind may
// come, their size, font and content, and where they stand, stacked above
// the taskbar.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "NuExplorer/Notify/OrbPopupControl.h"
#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class COrbPopupManager {
 public:
  // Seconds since 1970.
  using Clock = std::function<std::int64_t()>;
  static constexpr int kKinds = 28;

  // scale: the theme's DPI factor.
  explicit COrbPopupManager(float scale, Clock now = nullptr);
  ~COrbPopupManager();
  COrbPopupManager(const COrbPopupManager&) = delete;
  COrbPopupManager& operator=(const COrbPopupManager&) = delete;

  // Shows the balloon unless a balloon of the kind came less than its
  // forbidden time ago; null when it was dropped or could not be shown.
  COrbPopupControl* ShowPopup(const CString& text, const CString& link, int kind, int forbiddenSeconds);
  SIZE BalloonSize() const;
  // The balloons still open, oldest first.
  std::vector<COrbPopupControl*> OpenBalloons();

 private:
  void Compose(COrbPopupControl& balloon, const CString& text, const CString& link);
  POINT Place(const SIZE& size);

  float m_scale;
  Clock m_now;
  HFONT m_font = nullptr;
  std::array<std::int32_t, kKinds> m_forbiddenSeconds;
  std::array<std::int64_t, kKinds> m_lastShown;
  std::vector<std::unique_ptr<COrbPopupControl>> m_balloons;
};
