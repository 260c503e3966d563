/*
 * Paints the balloon's white body and its text, broken into lines by measured width. The breaking
 * measures with the font selected in the device context, so the drawing code selects its font
 * before it asks for the lines. The number of lines then sets where the first one starts.
 */
#include "NuExplorer/Notify/OrbPopupTheme.h"

#include "Platform/Gdi.h"

namespace {

constexpr COLORREF kTextColour = RGB(97, 97, 97);
constexpr int kMaxLines = 4;

int Width(HDC dc, const CString& text) {
  SIZE size{};
  GetTextExtentPoint32W(dc, text.GetString(), text.GetLength(), &size);
  return size.cx;
}

// The longest prefix of text (from `from`) whose width with `suffix` fits.
int FittingLength(HDC dc, const CString& text, int from, int width, const CString& suffix) {
  int fit = 0;
  // Grows the prefix one character at a time and stops at the first that is too wide; 0 means that
  // not even one character fits with the suffix.
  for (int n = 1; from + n <= text.GetLength(); ++n) {
    if (Width(dc, text.Mid(from, n) + suffix) > width) break;
    fit = n;
  }
  return fit;
}

}  // namespace

std::vector<CString> BreakBalloonText(HDC dc, const CString& text, int width) {
  std::vector<CString> lines;
  if (Width(dc, text) <= width) return {text};
  int from = 0;
  while (from < text.GetLength() && static_cast<int>(lines.size()) < kMaxLines) {
    int n = FittingLength(dc, text, from, width, CString());
    if (n == 0) n = 1;  // a character wider than the area still moves on
    // Only a last line that would leave text over is measured again, with room for the dots; one
    // that takes the rest stays whole.
    if (static_cast<int>(lines.size()) == kMaxLines - 1 && from + n < text.GetLength()) {
      const int cut = FittingLength(dc, text, from, width, u"...");
      lines.push_back(text.Mid(from, cut) + u"...");
      return lines;
    }
    lines.push_back(text.Mid(from, n));
    from += n;
  }
  return lines;
}

void COrbPopupTheme::DrawBackground(CDC* dc, CXTPPopupControl*, const RECT& client) {
  const HDC hdc = dc->GetSafeHdc();
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  FillRect(hdc, &client, white);
  DeleteObject(white);
  HGDIOBJ old = m_font ? SelectObject(hdc, m_font) : nullptr;
  SetTextColor(hdc, kTextColour);
  SetBkMode(hdc, TRANSPARENT);
  const int left = static_cast<int>(67 * m_scale);
  const int right = static_cast<int>(320 * m_scale);
  const int step = static_cast<int>(16 * m_scale);
  const std::vector<CString> lines = BreakBalloonText(hdc, m_text, right - left);
  static constexpr int kFirstLineTop[] = {23, 14, 7, 0};
  // Fewer lines start lower: at scale 1, one line starts at 23, while three start at 7, 23 and 39.
  // A text that fits, even an empty one, gives one line, so the index starts at 0.
  int top = static_cast<int>(kFirstLineTop[lines.size() - 1] * m_scale);
  for (const CString& line : lines) {
    RECT area{left, top, right, top + step};
    DrawTextW(hdc, line.GetString(), line.GetLength(), &area, DT_SINGLELINE);
    top += step;
  }
  if (old) SelectObject(hdc, old);
}
