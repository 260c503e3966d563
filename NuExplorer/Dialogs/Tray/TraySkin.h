// The tray windows' skin: the image folder of the theme's scale, the image
// scale that goes with it, the program folder, and the GDI+ UI font from the
// program's own font files.
#pragma once

#include <memory>

#include "Platform/GdiPlus.h"
#include "Platform/MFC/CString.h"

namespace TraySkin {

// "100/" (s <= 1), "150/" (<= 1.5), "200/" (<= 2), else "".
CString ScaleFolder(float scale);
// "image/KelmoDrive/" + the theme's scale folder.
CString ImageBase();
// The scale an image of ScaleFolder(scale) is drawn at: s, s / 1.5, s / 2, s / 4.
float ImageScale(float scale);
// The folder of the running program's file, without a trailing separator.
CString ProgramFolder();
// ProgramFolder() + "\" + relative.
CString ProgramPath(const CString& relative);

// The UI face from "Font\Pretendard-Regular.ttf" and "-Bold.ttf" beside
// the program (the installed face of that name without them), in pixels.
class UIFont {
 public:
  UIFont(float pixels, INT style);
  const Gdiplus::Font* Get() const { return m_font.get(); }

 private:
  Gdiplus::PrivateFontCollection m_collection;
  std::unique_ptr<Gdiplus::FontFamily> m_family;
  std::unique_ptr<Gdiplus::Font> m_font;
};

}  // namespace TraySkin
