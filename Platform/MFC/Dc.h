// The class library's device contexts: CDC over an HDC, and the DCs of
// painting, of a client area and of a whole window.
#pragma once

#include "Platform/Gdi.h"
#include "Platform/MFC/CString.h"
#include "Platform/MFC/GdiObject.h"
#include "Platform/MFC/Geometry.h"

class CWnd;

// Owns the DC in m_hDC: the destructor passes it to DeleteDC unless Detach or a derived destructor
// has taken it out before. Most members are thin calls on m_hDC, and their results are GDI's own.
class CDC : public CObject {
 public:
  CDC() = default;
  ~CDC() override;
  // Copying is off because two objects holding the same handle would both delete it.
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;

  // The output DC and the attribute DC; the same DC unless a caller splits
  // them (as double buffering does).
  HDC m_hDC = nullptr;
  HDC m_hAttribDC = nullptr;
  // A plain flag, not worked out from the handle; Attach and Detach leave it alone.
  BOOL m_bPrinting = FALSE;

  operator HDC() const { return m_hDC; }
  HDC GetSafeHdc() const { return m_hDC; }
  BOOL IsPrinting() const { return m_bPrinting; }
  // A temporary object for a handle, deleted at the thread's next idle time.
  static CDC* FromHandle(HDC dc);
  // Points both handles at dc and takes ownership; null returns FALSE and changes nothing. Call it
  // on an object that holds no DC, since a handle already held is overwritten, not deleted.
  BOOL Attach(HDC dc);
  // Gives up ownership: both handles become null, and releasing the returned DC is up to the
  // caller.
  HDC Detach();
  // This and the next three each change one handle and leave the other as it is. The Release calls
  // only forget the handle without freeing it, so the caller must still hold it elsewhere.
  virtual void SetOutputDC(HDC dc) { m_hDC = dc; }
  virtual void ReleaseOutputDC() { m_hDC = nullptr; }
  virtual void SetAttribDC(HDC dc) { m_hAttribDC = dc; }
  virtual void ReleaseAttribDC() { m_hAttribDC = nullptr; }

  // With a null dc, GDI makes a memory DC that is compatible with the screen.
  BOOL CreateCompatibleDC(CDC* dc);
  BOOL DeleteDC();
  // The number returned names the saved state and is what RestoreDC expects back; RestoreDC also
  // takes -1 for the latest save.
  virtual int SaveDC() { return ::SaveDC(m_hDC); }
  virtual BOOL RestoreDC(int savedDc) { return ::RestoreDC(m_hDC, savedDc); }

  CGdiObject* SelectObject(CGdiObject* object);
  // GDI answers with the replaced object of the same kind, and FromHandle picks the wrapper class
  // by kind; the downcasts here and in the brush, font and bitmap overloads rely on that.
  CPen* SelectObject(CPen* pen) { return static_cast<CPen*>(SelectObject(static_cast<CGdiObject*>(pen))); }
  CBrush* SelectObject(CBrush* brush) { return static_cast<CBrush*>(SelectObject(static_cast<CGdiObject*>(brush))); }
  CFont* SelectObject(CFont* font) { return static_cast<CFont*>(SelectObject(static_cast<CGdiObject*>(font))); }
  CBitmap* SelectObject(CBitmap* bitmap) {
    return static_cast<CBitmap*>(SelectObject(static_cast<CGdiObject*>(bitmap)));
  }
  // Works on raw handles and makes no wrapper, so the result stays usable after the temporary
  // wrappers are deleted.
  HGDIOBJ SelectObject(HGDIOBJ object) { return ::SelectObject(m_hDC, object); }
  CGdiObject* SelectStockObject(int index);
  CFont* GetCurrentFont() const;
  CBitmap* GetCurrentBitmap() const;

  COLORREF SetTextColor(COLORREF color) { return ::SetTextColor(m_hDC, color); }
  COLORREF GetTextColor() const { return ::GetTextColor(m_hDC); }
  COLORREF SetBkColor(COLORREF color) { return ::SetBkColor(m_hDC, color); }
  COLORREF GetBkColor() const { return ::GetBkColor(m_hDC); }
  int SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }
  int SetStretchBltMode(int mode) { return ::SetStretchBltMode(m_hDC, mode); }
  int SetMapMode(int mode) { return ::SetMapMode(m_hDC, mode); }
  int GetMapMode() const { return ::GetMapMode(m_hDC); }
  // Returns the origin that was in force before the call, so that the caller can restore it.
  CPoint SetWindowOrg(int x, int y);
  CPoint SetWindowOrg(POINT p) { return SetWindowOrg(p.x, p.y); }
  CPoint GetWindowOrg() const;
  CPoint SetViewportOrg(int x, int y);
  CPoint GetViewportOrg() const;
  CSize SetWindowExt(int x, int y);
  CSize SetWindowExt(SIZE s) { return SetWindowExt(s.cx, s.cy); }
  CSize GetWindowExt() const { return {1, 1}; }
  CSize SetViewportExt(int x, int y);
  CSize SetViewportExt(SIZE s) { return SetViewportExt(s.cx, s.cy); }
  CSize GetViewportExt() const { return {1, 1}; }
  void LPtoDP(LPPOINT points, int count = 1) const { ::LPtoDP(m_hDC, points, count); }
  // A RECT has the layout of two POINTs, left-top and right-bottom, so a count of 2 converts both
  // corners in place.
  void LPtoDP(LPRECT rect) const { ::LPtoDP(m_hDC, reinterpret_cast<LPPOINT>(rect), 2); }
  void DPtoLP(LPPOINT points, int count = 1) const { ::DPtoLP(m_hDC, points, count); }
  void DPtoLP(LPRECT rect) const { ::DPtoLP(m_hDC, reinterpret_cast<LPPOINT>(rect), 2); }

  int GetClipBox(LPRECT rect) const { return ::GetClipBox(m_hDC, rect); }
  int ExcludeClipRect(int l, int t, int r, int b) { return ::ExcludeClipRect(m_hDC, l, t, r, b); }
  int ExcludeClipRect(LPCRECT r) { return ExcludeClipRect(r->left, r->top, r->right, r->bottom); }
  int IntersectClipRect(int l, int t, int r, int b) { return ::IntersectClipRect(m_hDC, l, t, r, b); }
  int IntersectClipRect(LPCRECT r) { return IntersectClipRect(r->left, r->top, r->right, r->bottom); }
  // GDI copies the region, so the caller still owns it; a null region removes the clipping.
  int SelectClipRgn(HRGN region) { return ::SelectClipRgn(m_hDC, region); }
  int GetDeviceCaps(int index) const { return ::GetDeviceCaps(m_hDC, index); }

  void FillRect(LPCRECT rect, CBrush* brush) { ::FillRect(m_hDC, rect, brush ? static_cast<HBRUSH>(*brush) : nullptr); }
  // The rectangle in the colour, through the background colour (which it
  // leaves changed, as the class library does).
  void FillSolidRect(LPCRECT rect, COLORREF color);
  void FillSolidRect(int x, int y, int width, int height, COLORREF color);
  BOOL PatBlt(int x, int y, int width, int height, DWORD rop) { return ::PatBlt(m_hDC, x, y, width, height, rop); }
  BOOL Rectangle(int l, int t, int r, int b) { return ::Rectangle(m_hDC, l, t, r, b); }
  BOOL Rectangle(LPCRECT r) { return Rectangle(r->left, r->top, r->right, r->bottom); }
  BOOL RoundRect(int l, int t, int r, int b, int w, int h) { return ::RoundRect(m_hDC, l, t, r, b, w, h); }
  BOOL RoundRect(LPCRECT r, POINT p) { return RoundRect(r->left, r->top, r->right, r->bottom, p.x, p.y); }
  CPoint MoveTo(int x, int y);
  CPoint MoveTo(POINT p) { return MoveTo(p.x, p.y); }
  BOOL LineTo(int x, int y) { return ::LineTo(m_hDC, x, y); }
  BOOL LineTo(POINT p) { return LineTo(p.x, p.y); }
  // A null source suits raster operations that read no source, such as BLACKNESS.
  BOOL BitBlt(int x, int y, int width, int height, CDC* source, int sx, int sy, DWORD rop) {
    return ::BitBlt(m_hDC, x, y, width, height, source ? source->m_hDC : nullptr, sx, sy, rop);
  }
  BOOL StretchBlt(int x, int y, int width, int height, CDC* source, int sx, int sy, int sw, int sh, DWORD rop) {
    return ::StretchBlt(m_hDC, x, y, width, height, source ? source->m_hDC : nullptr, sx, sy, sw, sh, rop);
  }

  int DrawText(const CString& text, LPRECT rect, UINT format);
  int DrawText(LPCTSTR text, int length, LPRECT rect, UINT format) { return ::DrawTextW(m_hDC, text, length, rect, format); }
  int DrawTextEx(const CString& text, LPRECT rect, UINT format, LPDRAWTEXTPARAMS params);
  // Hands GDI the caller's own buffer, which DT_MODIFYSTRING may rewrite; the CString overload
  // passes a copy instead.
  int DrawTextEx(LPTSTR text, int length, LPRECT rect, UINT format, LPDRAWTEXTPARAMS params) {
    return ::DrawTextExW(m_hDC, text, length, rect, format, params);
  }
  BOOL TextOut(int x, int y, const CString& text);
  BOOL TextOut(int x, int y, LPCTSTR text, int length) { return ::TextOutW(m_hDC, x, y, text, length); }
  BOOL ExtTextOut(int x, int y, UINT options, LPCRECT rect, const CString& text, LPINT dx);
  BOOL ExtTextOut(int x, int y, UINT options, LPCRECT rect, LPCTSTR text, UINT length, LPINT dx) {
    return ::ExtTextOutW(m_hDC, x, y, options, rect, text, length, dx);
  }
  CSize GetTextExtent(const CString& text) const;
  // Measures on m_hAttribDC, whereas SelectObject puts the font into m_hDC. When the two differ,
  // the font has to be selected into both, or the size will not fit the drawn text.
  CSize GetTextExtent(LPCTSTR text, int length) const;
  BOOL GetTextMetrics(LPTEXTMETRICW metrics) const { return ::GetTextMetricsW(m_hAttribDC, metrics); }
};

// BeginPaint and EndPaint.
class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd* window);
  ~CPaintDC() override;
  // Filled by BeginPaint, with the area to repaint in rcPaint. The destructor hands the same
  // structure to EndPaint, so leave it unchanged.
  PAINTSTRUCT m_ps{};

 protected:
  // Kept from construction so that the destructor names the same window without going back to the
  // CWnd object.
  HWND m_hWnd = nullptr;
};

// Holds a client area's DC from GetDC in the constructor to ReleaseDC in the destructor. A null
// window passes a null handle, for which GetDC answers with the screen's DC. Destroy the object on
// the thread that made it, as ReleaseDC requires.
class CClientDC : public CDC {
 public:
  explicit CClientDC(CWnd* window);
  ~CClientDC() override;

 protected:
  HWND m_hWnd = nullptr;
};

// The same pairing with GetWindowDC, whose DC also covers the title bar, menu and borders and has
// its origin at the window's top-left corner, not the client area's.
class CWindowDC : public CDC {
 public:
  explicit CWindowDC(CWnd* window);
  ~CWindowDC() override;

 protected:
  HWND m_hWnd = nullptr;
};
