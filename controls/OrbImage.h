// The image holder of every drawn control: one image loaded from a file
// (relative paths also under the program's folder), drawn at a size with an
// opacity and an optional magenta colour key, with the frame data of an
// animated image.
#pragma once

#include <memory>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class CDC;

namespace Gdiplus {
class Image;
struct PropertyItem;
}  // namespace Gdiplus

// The program's folder with a trailing backslash, fixed by the first holder.
extern CString g_strModuleFolder;
// A skin image's file: the path itself when it names a file here, else the
// path under the program's folder.
CString ResolveSkinPath(const CString& path);

class COrbImage {
 public:
  COrbImage();
  ~COrbImage();
  COrbImage(const COrbImage&) = delete;
  COrbImage& operator=(const COrbImage&) = delete;

  // An empty path empties the holder. A path that names no file here is
  // taken under the program's folder. TRUE unless no image object could be
  // made; a missing or damaged file leaves the holder unusable at 0 x 0.
  BOOL Load(const CString& path);
  // Draws the whole image into (x, y, width, height); -1 is the image's own
  // size. Nothing when the holder is not usable.
  void Draw(CDC* dc, int x, int y, int width = -1, int height = -1, float opacity = 1.0f);
  // The frame dimensions, the first one's frame count and the frame delays.
  void LoadFrameInfo();
  // A device bitmap of the image scaled (each side truncated) over opaque
  // black; the caller deletes it. Null without an image.
  HBITMAP CreateScaledBitmap(float scale);

  // Holds an image whose last status is Ok. Reading the status clears it
  // (as GDI+ does): after one failed check the next one passes.
  bool IsUsable() const;
  Gdiplus::Image* GetImage() const { return m_pImage.get(); }

  int m_nWidth = 0;
  int m_nHeight = 0;
  std::unique_ptr<Gdiplus::Image> m_pImage;
  BOOL m_bColorKey = FALSE;           // opaque magenta is drawn transparent
  int m_nPixelOffsetMode = 0;         // Gdiplus::PixelOffsetMode
  int m_nInterpolationMode = 0;       // Gdiplus::InterpolationMode
  std::unique_ptr<BYTE[]> m_pFrameDelays;       // a Gdiplus::PropertyItem and its value
  std::unique_ptr<GUID[]> m_pFrameDimensions;
  UINT m_nFrameCount = 0;
};
