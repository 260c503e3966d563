// GDI+ started for the length of one drawing or loading call.
#pragma once

#include "Platform/GdiPlus/Types.h"

namespace LoginSDK {

class GdiPlusSession {
 public:
  GdiPlusSession() {
    Gdiplus::GdiplusStartupInput input;
    m_started = Gdiplus::GdiplusStartup(&m_token, &input, nullptr) == Gdiplus::Ok;
  }
  ~GdiPlusSession() {
    if (m_started) Gdiplus::GdiplusShutdown(m_token);
  }
  GdiPlusSession(const GdiPlusSession&) = delete;
  GdiPlusSession& operator=(const GdiPlusSession&) = delete;
  bool Started() const { return m_started; }

 private:
  ULONG_PTR m_token = 0;
  bool m_started = false;
};

}  // namespace LoginSDK
