/*
 * Picks the image folder and drawing factor for a display scale and builds paths and fonts from
 * the program's own folder. ScaleFolder and ImageScale use the same limits (1, 1.5 and 2) and must
 * change together, or images would be drawn at the wrong size.
 */
#include "NuExplorer/Dialogs/Tray/TraySkin.h"

#include "controls/OrbTheme.h"
#include "controls/UIFont.h"
#include "OrbCommon/ModulePath.h"

namespace TraySkin {

CString ScaleFolder(float scale) {
  if (scale <= 1.0f) return u"100/";
  if (scale <= 1.5f) return u"150/";
  if (scale <= 2.0f) return u"200/";
  return u"";
}

CString ImageBase() { return CString(u"image/KelmoDrive/") + ScaleFolder(GetThemeInfo().m_fDpiScale); }

// At scale 1.25 the folder is "150/" and the factor 0.83, so an image 150 pixels wide is drawn 125
// wide. At 3 the factor is 0.75.
float ImageScale(float scale) {
  if (scale <= 1.0f) return scale;
  if (scale <= 1.5f) return scale / 1.5f;
  if (scale <= 2.0f) return scale * 0.5f;
  return scale * 0.25f;
}

CString ProgramFolder() {
  const CString path = OrbCommon::GetModuleFilePath();
  const int slash = path.ReverseFind(u'\\');
  return slash < 0 ? CString() : path.Left(slash);
}

CString ProgramPath(const CString& relative) { return ProgramFolder() + u"\\" + relative; }

UIFont::UIFont(float pixels, INT style) {
  const CString folder = ProgramFolder();
  m_collection.AddFontFile((folder + u"\\Font\\Pretendard-Regular.ttf").GetString());
  m_collection.AddFontFile((folder + u"\\Font\\Pretendard-Bold.ttf").GetString());
  const std::u16string face(g_strUIFontFace.GetString());
  // The font files have to be added before Has is asked; a null collection makes GDI+ look among
  // the installed fonts.
  m_family = std::make_unique<Gdiplus::FontFamily>(face.c_str(), m_collection.Has(face) ? &m_collection : nullptr);
  m_font = std::make_unique<Gdiplus::Font>(m_family.get(), pixels, style, Gdiplus::UnitPixel);
}

}  // namespace TraySkin
