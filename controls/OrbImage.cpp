/*
 * Loads an image file through GDI+ and draws it, reads its frame data or turns it into a bitmap.
 * Load comes first, since the other operations work on the image it leaves in m_pImage and do
 * nothing without one. Relative paths are tried as given and then under the program's folder,
 * which is worked out once and shared by all holders.
 */
#include "controls/OrbImage.h"

#include <mutex>

#include "Platform/GdiPlus.h"
#include "Platform/MFC/Dc.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/Module.h"

CString g_strModuleFolder;

namespace {

// Holders may first be made on several UI threads at once.
void FillModuleFolder() {
  static std::once_flag once;
  std::call_once(once, [] {
    WCHAR buffer[520] = {};
    GetModuleFileNameW(nullptr, buffer, 520);
    CString path(buffer);
    // Keeps the backslash: C:\App\main.exe has its last one at index 6, so Left(7) gives C:\App\.
    g_strModuleFolder = path.Left(path.ReverseFind(_T('\\')) + 1);
  });
}

bool NamesAFile(const CString& path) {
  const DWORD attributes = GetFileAttributesW(path.GetString());
  // A folder of the same name does not count as a file.
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

CString ResolveSkinPath(const CString& path) {
  // This function can be called before any holder exists, so it makes sure of the folder itself.
  FillModuleFolder();
  return NamesAFile(path) ? path : g_strModuleFolder + path;
}

COrbImage::COrbImage() { FillModuleFolder(); }

COrbImage::~COrbImage() = default;

BOOL COrbImage::Load(const CString& path) {
  if (path.IsEmpty()) {
    m_pImage.reset();
    return TRUE;
  }
  const CString file = ResolveSkinPath(path);
  // GDI+ keeps a file open as long as its image lives, so the old image is released before the new
  // one is opened.
  m_pImage.reset();
  m_pImage.reset(new (std::nothrow) Gdiplus::Image(file.GetString(), FALSE));
  if (!m_pImage) return FALSE;
  m_nHeight = static_cast<int>(m_pImage->GetHeight());
  m_nWidth = static_cast<int>(m_pImage->GetWidth());
  return TRUE;
}

bool COrbImage::IsUsable() const { return m_pImage && m_pImage->GetLastStatus() == Gdiplus::Ok; }

void COrbImage::Draw(CDC* dc, int x, int y, int width, int height, float opacity) {
  if (!IsUsable() || !dc) return;
  if (width == -1) width = m_nWidth;
  if (height == -1) height = m_nHeight;
  Gdiplus::Graphics graphics(dc->GetSafeHdc());
  graphics.SetPixelOffsetMode(static_cast<Gdiplus::PixelOffsetMode>(m_nPixelOffsetMode));
  graphics.SetInterpolationMode(static_cast<Gdiplus::InterpolationMode>(m_nInterpolationMode));
  // An identity matrix whose alpha entry is the opacity: at 0.5 an alpha of 200 becomes 100 and
  // the colours stay as they are.
  Gdiplus::ColorMatrix fade{};
  for (int i = 0; i < 5; ++i) fade.m[i][i] = 1.0f;
  fade.m[3][3] = opacity;
  const Gdiplus::Rect dest(x, y, width, height);
  if (m_bColorKey) {
    Gdiplus::ImageAttributes attributes;
    // Only pixels of exactly this opaque magenta are remapped; near shades, such as blended edges,
    // stay visible.
    Gdiplus::ColorMap key{Gdiplus::Color(0xFFFF00FFu), Gdiplus::Color(0x00000000u)};
    attributes.SetRemapTable(1, &key);
    if (opacity < 1.0f) attributes.SetColorMatrix(&fade);
    graphics.DrawImage(m_pImage.get(), dest, 0, 0, m_nWidth, m_nHeight, Gdiplus::UnitPixel, &attributes);
  } else if (opacity >= 1.0f) {
    graphics.DrawImage(m_pImage.get(), x, y, width, height);
  } else {
    Gdiplus::ImageAttributes attributes;
    attributes.SetColorMatrix(&fade);
    graphics.DrawImage(m_pImage.get(), dest, 0, 0, m_nWidth, m_nHeight, Gdiplus::UnitPixel, &attributes);
  }
}

// Load does not refresh this data, so it must be read again after another image is loaded.
void COrbImage::LoadFrameInfo() {
  if (!m_pImage) return;
  const UINT dimensions = m_pImage->GetFrameDimensionsCount();
  // At least one element is allocated, even when the image reports no dimensions.
  m_pFrameDimensions.reset(new GUID[dimensions ? dimensions : 1]);
  m_pImage->GetFrameDimensionsList(m_pFrameDimensions.get(), dimensions);
  m_nFrameCount = dimensions ? m_pImage->GetFrameCount(&m_pFrameDimensions[0]) : 0;
  const UINT size = m_pImage->GetPropertyItemSize(Gdiplus::PropertyTagFrameDelay);
  m_pFrameDelays.reset();
  if (size >= sizeof(Gdiplus::PropertyItem)) {
    // The buffer holds the property item followed by the value it points to, so it must be kept
    // whole.
    m_pFrameDelays.reset(new BYTE[size]);
    if (m_pImage->GetPropertyItem(Gdiplus::PropertyTagFrameDelay, size,
                                  reinterpret_cast<Gdiplus::PropertyItem*>(m_pFrameDelays.get())) != Gdiplus::Ok)
      m_pFrameDelays.reset();
  }
}

HBITMAP COrbImage::CreateScaledBitmap(float scale) {
  if (!m_pImage) return nullptr;
  const int width = static_cast<int>(m_nWidth * scale);
  const int height = static_cast<int>(m_nHeight * scale);
  // Sides are truncated, so 15 at 1.25 gives 18, and a small scale can reach 0, for which no
  // bitmap is made.
  if (width <= 0 || height <= 0) return nullptr;
  Gdiplus::Bitmap bitmap(width, height, Gdiplus::PixelFormat32bppARGB);
  {
    // The inner scope ends the drawing object before the bitmap is converted.
    Gdiplus::Graphics graphics(&bitmap);
    graphics.DrawImage(m_pImage.get(), 0, 0, width, height);
  }
  HBITMAP result = nullptr;
  if (bitmap.GetHBITMAP(Gdiplus::Color(0xFF000000u), &result) != Gdiplus::Ok) return nullptr;
  return result;
}
