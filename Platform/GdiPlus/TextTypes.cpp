/*
 * Holds the font and family descriptions that text drawing works from. Names flow from a
 * collection or the caller into a FontFamily and from there into a Font, each keeping its own
 * copy. An empty name marks an object whose construction failed, and IsAvailable tests just that.
 */
#include <fontconfig/fontconfig.h>

#include <algorithm>

#include "Platform/Gdi/Fonts.h"
#include "Platform/Gdi/GdiDetail.h"
#include "Platform/GdiPlus/TextTypes.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"

namespace Gdiplus {

namespace {

// Folds only A to Z, so "ARIAL" matches "arial" but accented capitals stay distinct. Passing both
// end iterators makes names of different length unequal.
bool SameName(const std::u16string& a, const std::u16string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char16_t x, char16_t y) {
    auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    return fold(x) == fold(y);
  });
}

}  // namespace

bool FontCollection::Has(const std::u16string& family) const {
  return std::any_of(m_families.begin(), m_families.end(), [&](const auto& f) { return SameName(f, family); });
}

// Returns the smaller of count and the number of families, so the array needs room for count
// entries. Assigning m_name directly skips the checks of the FontFamily constructor.
Status FontCollection::GetFamilies(INT count, FontFamily* families, INT* found) const {
  if (!families || !found || count < 0) return SetStatus(InvalidParameter);
  *found = std::min<INT>(count, static_cast<INT>(m_families.size()));
  for (INT i = 0; i < *found; ++i) families[i].m_name = m_families[i];
  return Ok;
}

Status PrivateFontCollection::AddFontFile(const WCHAR* fileName) {
  std::string native;
  if (!fileName || Platform::ToNativePath(fileName, native) != 0) return SetStatus(InvalidParameter);
  int faces = 0;
  // Reads face 0 of the file, and below only its first family name is used.
  FcPattern* pattern = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(native.c_str()), 0, nullptr, &faces);
  if (!pattern) return SetStatus(FileNotFound);
  FcChar8* family = nullptr;
  if (FcPatternGetString(pattern, FC_FAMILY, 0, &family) == FcResultMatch) {
    const std::u16string name = Platform::Utf8ToUtf16(reinterpret_cast<const char*>(family));
    // Regular and bold files of one family give a single entry.
    if (!Has(name)) m_families.push_back(name);
  }
  // The family string belongs to the pattern, so it had to be copied into name before this.
  FcPatternDestroy(pattern);
  if (AddFontResourceExW(fileName, FR_PRIVATE, nullptr) == 0) return SetStatus(FileNotFound);
  return Ok;
}

FontFamily::FontFamily(const WCHAR* name, const FontCollection* collection) {
  if (!name || !*name) {
    SetStatus(InvalidParameter);
    return;
  }
  const std::u16string wanted(name);
  if (collection && !collection->Has(wanted)) {
    SetStatus(FontFamilyNotFound);
    return;
  }
  // Keeps the caller's spelling, not that of the collection.
  m_name = wanted;
}

Status FontFamily::GetFamilyName(WCHAR* name, LANGID) const {
  if (!name) return SetStatus(InvalidParameter);
  // Leaves room for the closing 0: with LF_FACESIZE at 32, a name of 40 characters is cut to 31.
  const std::size_t n = std::min<std::size_t>(m_name.size(), LF_FACESIZE - 1);
  std::copy_n(m_name.begin(), n, name);
  name[n] = 0;
  return Ok;
}

Font::Font(const FontFamily* family, REAL emSize, INT style, Unit unit)
    : m_size(emSize), m_style(style), m_unit(unit) {
  // The size, style and unit are set even when this fails; only the empty family name shows that
  // the font can't be used.
  if (!family || !family->IsAvailable() || emSize <= 0) {
    SetStatus(InvalidParameter);
    return;
  }
  m_family = family->Name();
}

Font::Font(const WCHAR* familyName, REAL emSize, INT style, Unit unit, const FontCollection* collection)
    : m_size(emSize), m_style(style), m_unit(unit) {
  FontFamily family(familyName, collection);
  if (!family.IsAvailable() || emSize <= 0) {
    // Reading the status also clears it, which does no harm on this local object. An unknown
    // family takes precedence over a bad size.
    SetStatus(family.GetLastStatus() == FontFamilyNotFound ? FontFamilyNotFound : InvalidParameter);
    return;
  }
  m_family = family.Name();
}

// The unit is pixels because the em size taken below is already in pixels, so PixelSize returns it
// unscaled.
Font::Font(HDC dc) : m_unit(UnitPixel) {
  Platform::GdiDetail::Dc* context = Platform::GdiDetail::LookupDc(dc);
  Platform::GdiDetail::Font* font = context ? Platform::GdiDetail::LookupFont(context->state.font) : nullptr;
  if (!font) {
    SetStatus(InvalidParameter);
    return;
  }
  m_family = font->log.lfFaceName;
  // An empty face name is legal in a LOGFONT, but here it would make the font count as
  // unavailable.
  if (m_family.empty()) m_family = u"MS Shell Dlg";
  // Uses the measured em, since lfHeight may be negative, zero or a cell height.
  m_size = static_cast<REAL>(Platform::GdiDetail::MetricsOf(*font).em);
  // Weight becomes a yes or no: 700 and up is bold, 600 is regular.
  m_style = (font->log.lfWeight >= FW_BOLD ? FontStyleBold : 0) | (font->log.lfItalic ? FontStyleItalic : 0) |
            (font->log.lfUnderline ? FontStyleUnderline : 0);
}

// Assumes 96 pixels to the inch, so 12 points give 16 pixels. Units other than points pass through
// unchanged.
REAL Font::PixelSize() const { return m_unit == UnitPoint ? m_size * 96.0f / 72.0f : m_size; }

// One shared object, built on the first call and owned by the function: callers must not delete
// it.
const StringFormat* StringFormat::GenericDefault() {
  static const StringFormat format;
  return &format;
}

const StringFormat* StringFormat::GenericTypographic() {
  static const StringFormat format(StringFormatFlagsNoFitBlackBox | StringFormatFlagsLineLimit |
                                   StringFormatFlagsNoClip);
  return &format;
}

}  // namespace Gdiplus
