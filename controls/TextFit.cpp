/*
 * Measures text with GDI and cuts it to a width. ElideTextWithSuffix works out the room left
 * beside the dots and suffix, and FitTextPrefix fills it, measuring through a memory DC that holds
 * the caller's font.
 */
#include "controls/TextFit.h"

#include "Platform/Gdi.h"
#include "Platform/MFC/Dc.h"

namespace {

int LineWidth(CDC* dc, const CString& text) {
  CRect rect;
  dc->DrawTextEx(text, &rect, DT_CALCRECT | DT_SINGLELINE, nullptr);
  return rect.Width();
}

int ExtentWidth(CFont* font, const CString& text) {
  if (!font || !font->GetSafeHandle()) return 0;
  CDC dc;
  dc.CreateCompatibleDC(nullptr);
  CFont* old = dc.SelectObject(font);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.GetString(), text.GetLength(), &size);
  // The font is the caller's, so it must be out of the DC before the DC goes.
  dc.SelectObject(old);
  return size.cx;
}

}  // namespace

CString FitTextPrefix(CDC* dc, const CString& text, int width) {
  const int openTag = text.Find(_T("<b>"));
  const int closeTag = text.Find(_T("</b>"));
  int budget = width;
  CString result;
  CString candidate;
  for (int i = 0; i < text.GetLength(); ++i) {
    candidate += text[i];
    const int candidateWidth = LineWidth(dc, candidate);
    // The whole tag is credited at its "<", before its characters are measured. With a width of 50
    // and a "<b>" of 20, the budget is 70 from there on. A missing tag is at -1, which i never
    // reaches.
    if (i == openTag) budget += LineWidth(dc, CString(_T("<b>")));
    else if (i == closeTag) budget += LineWidth(dc, CString(_T("</b>")));
    if (candidateWidth > budget) break;
    result = candidate;
    if (text[i] == _T('\n')) break;
  }
  return result;
}

CString FitTextPrefixWithFont(CFont* font, const CString& text, int width) {
  CDC dc;
  dc.CreateCompatibleDC(nullptr);
  CFont* old = font && font->GetSafeHandle() ? dc.SelectObject(font) : nullptr;
  CString result = FitTextPrefix(&dc, text, width);
  if (old) dc.SelectObject(old);
  return result;
}

CString ElideTextWithSuffix(CFont* font, const CString& text, const CString& suffix, int maxWidth, int dotCount) {
  const int suffixWidth = ExtentWidth(font, suffix);
  if (maxWidth >= ExtentWidth(font, text) + suffixWidth) return text + suffix;
  const CString ellipsis = dotCount == 3 ? CString(_T("...")) : CString(_T('.'), dotCount);
  // For a maxWidth of 100, a suffix of 30 and dots of 9, the text gets 61.
  const int room = maxWidth - suffixWidth - ExtentWidth(font, ellipsis);
  return FitTextPrefixWithFont(font, text, room) + ellipsis + suffix;
}
