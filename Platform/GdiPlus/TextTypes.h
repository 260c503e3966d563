// GDI+ fonts, font families and collections, and string formats.
#pragma once

#include <string>
#include <vector>

#include "Platform/GdiPlus/Image.h"

namespace Gdiplus {

class FontCollection : public GdiplusBase {
 public:
  virtual ~FontCollection() = default;
  INT GetFamilyCount() const { return static_cast<INT>(m_families.size()); }
  // Fills up to count families; *found gets how many.
  Status GetFamilies(INT count, class FontFamily* families, INT* found) const;
  bool Has(const std::u16string& family) const;

 protected:
  std::vector<std::u16string> m_families;
};

// Font files of the program's own (Platform/Gdi/Fonts.h for the process).
class PrivateFontCollection : public FontCollection {
 public:
  Status AddFontFile(const WCHAR* fileName);
};

class FontFamily : public GdiplusBase {
 public:
  FontFamily() = default;
  // Any face name makes a family: the font configuration falls back onto
  // the installed faces. With a collection the name must be one of its
  // families (FontFamilyNotFound otherwise).
  explicit FontFamily(const WCHAR* name, const FontCollection* collection = nullptr);
  Status GetFamilyName(WCHAR* name, LANGID language = 0) const;  // LF_FACESIZE characters
  BOOL IsAvailable() const { return !m_name.empty(); }
  const std::u16string& Name() const { return m_name; }

 private:
  friend class FontCollection;
  std::u16string m_name;
};

class Font : public GdiplusBase {
 public:
  Font(const FontFamily* family, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint);
  Font(const WCHAR* familyName, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint,
       const FontCollection* collection = nullptr);
  // The DC's selected font.
  explicit Font(HDC dc);
  BOOL IsAvailable() const { return !m_family.empty(); }
  REAL GetSize() const { return m_size; }
  INT GetStyle() const { return m_style; }
  Unit GetUnit() const { return m_unit; }
  const std::u16string& Family() const { return m_family; }
  // The em size in pixels.
  REAL PixelSize() const;

 private:
  std::u16string m_family;
  REAL m_size = 0;
  INT m_style = FontStyleRegular;
  Unit m_unit = UnitPoint;
};

class StringFormat : public GdiplusBase {
 public:
  explicit StringFormat(INT flags = 0, LANGID language = 0) : m_flags(flags) { (void)language; }
  static const StringFormat* GenericDefault();
  static const StringFormat* GenericTypographic();
  Status SetAlignment(StringAlignment align) {
    m_align = align;
    return Ok;
  }
  Status SetLineAlignment(StringAlignment align) {
    m_lineAlign = align;
    return Ok;
  }
  Status SetTrimming(StringTrimming trimming) {
    m_trimming = trimming;
    return Ok;
  }
  Status SetFormatFlags(INT flags) {
    m_flags = flags;
    return Ok;
  }
  StringAlignment GetAlignment() const { return m_align; }
  StringAlignment GetLineAlignment() const { return m_lineAlign; }
  StringTrimming GetTrimming() const { return m_trimming; }
  INT GetFormatFlags() const { return m_flags; }

 private:
  INT m_flags;
  StringAlignment m_align = StringAlignmentNear;
  StringAlignment m_lineAlign = StringAlignmentNear;
  StringTrimming m_trimming = StringTrimmingCharacter;
};

}  // namespace Gdiplus
