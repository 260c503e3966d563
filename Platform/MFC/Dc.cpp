/*
 * Wraps GDI objects and device contexts in C++ objects that own their handles and give them back
 * on destruction, each through the call that matches how it was obtained. FromHandle is the
 * exception: it finds or makes a wrapper that does not own its handle, stored per handle in the
 * state that State() returns, until DeleteTemporaryGdi discards it. Drawing and coordinate calls
 * go to m_hDC and turn GDI's out-parameters into return values, while text is measured on
 * m_hAttribDC.
 */
#include "Platform/MFC/Dc.h"

#include "Platform/MFC/ThreadState.h"
#include "Platform/MFC/Wnd.h"

namespace Platform::Mfc {

void DeleteTemporaryGdi() {
  ThreadState& state = State();
  for (auto& [handle, dc] : state.temporaryDcs) {
    // Cleared first, because ~CDC would otherwise call DeleteDC on a handle the wrapper does not
    // own. Pointers that FromHandle gave out dangle after this, so callers must not keep them.
    dc->m_hDC = dc->m_hAttribDC = nullptr;
    delete dc;
  }
  state.temporaryDcs.clear();
  for (auto& [handle, object] : state.temporaryObjects) {
    object->m_hObject = nullptr;
    delete object;
  }
  state.temporaryObjects.clear();
}

}  // namespace Platform::Mfc

using Platform::Mfc::State;

// GDI objects.
CGdiObject::~CGdiObject() { DeleteObject(); }

// Takes ownership. Null is refused before the old object is deleted, so a failed creation passed
// straight in leaves the current object in place.
BOOL CGdiObject::Attach(HGDIOBJ object) {
  if (!object) return FALSE;
  DeleteObject();
  m_hObject = object;
  return TRUE;
}

HGDIOBJ CGdiObject::Detach() {
  HGDIOBJ object = m_hObject;
  m_hObject = nullptr;
  return object;
}

BOOL CGdiObject::DeleteObject() {
  if (!m_hObject) return FALSE;
  // Detach runs first, so m_hObject is null whatever ::DeleteObject answers, and a second call
  // returns FALSE.
  return ::DeleteObject(Detach());
}

CGdiObject* CGdiObject::FromHandle(HGDIOBJ object) {
  if (!object) return nullptr;
  auto& temporaries = State().temporaryObjects;
  if (auto it = temporaries.find(object); it != temporaries.end()) return it->second;
  // Of the handle's own kind, so that the typed SelectObject and the typed
  // FromHandle calls answer an object of the type they name.
  CGdiObject* wrapper;
  switch (::GetObjectType(object)) {
    case OBJ_PEN: wrapper = new CPen; break;
    case OBJ_BRUSH: wrapper = new CBrush; break;
    case OBJ_FONT: wrapper = new CFont; break;
    case OBJ_BITMAP: wrapper = new CBitmap; break;
    default: wrapper = new CGdiObject; break;
  }
  wrapper->m_hObject = object;
  temporaries.emplace(object, wrapper);
  return wrapper;
}

BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height) {
  return Attach(::CreateCompatibleBitmap(dc ? dc->m_hDC : nullptr, width, height));
}

// DCs.
CDC::~CDC() {
  // The paint, client and window DCs empty m_hDC in their own destructors, which run before this
  // one, so their handles do not reach DeleteDC.
  if (m_hDC) ::DeleteDC(Detach());
}

CDC* CDC::FromHandle(HDC dc) {
  if (!dc) return nullptr;
  auto& temporaries = State().temporaryDcs;
  if (auto it = temporaries.find(dc); it != temporaries.end()) return it->second;
  auto* wrapper = new CDC;
  wrapper->m_hDC = wrapper->m_hAttribDC = dc;
  temporaries.emplace(dc, wrapper);
  return wrapper;
}

BOOL CDC::Attach(HDC dc) {
  if (!dc) return FALSE;
  m_hDC = m_hAttribDC = dc;
  return TRUE;
}

HDC CDC::Detach() {
  HDC dc = m_hDC;
  m_hDC = m_hAttribDC = nullptr;
  return dc;
}

BOOL CDC::CreateCompatibleDC(CDC* dc) { return Attach(::CreateCompatibleDC(dc ? dc->m_hDC : nullptr)); }

BOOL CDC::DeleteDC() {
  if (!m_hDC) return FALSE;
  return ::DeleteDC(Detach());
}

CGdiObject* CDC::SelectObject(CGdiObject* object) {
  if (!object) return nullptr;
  // The result wraps the previously selected object, so that the caller can put it back. It is a
  // temporary even if the caller has its own object for that handle.
  return CGdiObject::FromHandle(::SelectObject(m_hDC, object->m_hObject));
}

CGdiObject* CDC::SelectStockObject(int index) {
  return CGdiObject::FromHandle(::SelectObject(m_hDC, ::GetStockObject(index)));
}

CFont* CDC::GetCurrentFont() const { return static_cast<CFont*>(CGdiObject::FromHandle(::GetCurrentObject(m_hDC, OBJ_FONT))); }
CBitmap* CDC::GetCurrentBitmap() const {
  return static_cast<CBitmap*>(CGdiObject::FromHandle(::GetCurrentObject(m_hDC, OBJ_BITMAP)));
}

CPoint CDC::SetWindowOrg(int x, int y) {
  // Zeroed so that a failed call yields (0, 0) instead of indeterminate values; the similar
  // methods below do the same.
  POINT previous{};
  ::SetWindowOrgEx(m_hDC, x, y, &previous);
  return CPoint(previous);
}
CPoint CDC::GetWindowOrg() const {
  POINT origin{};
  ::GetWindowOrgEx(m_hDC, &origin);
  return CPoint(origin);
}
CPoint CDC::SetViewportOrg(int x, int y) {
  POINT previous{};
  ::SetViewportOrgEx(m_hDC, x, y, &previous);
  return CPoint(previous);
}
CPoint CDC::GetViewportOrg() const {
  POINT origin{};
  ::GetViewportOrgEx(m_hDC, &origin);
  return CPoint(origin);
}
CSize CDC::SetWindowExt(int x, int y) {
  SIZE previous{};
  ::SetWindowExtEx(m_hDC, x, y, &previous);
  return CSize(previous);
}
CSize CDC::SetViewportExt(int x, int y) {
  SIZE previous{};
  ::SetViewportExtEx(m_hDC, x, y, &previous);
  return CSize(previous);
}

// With ETO_OPAQUE and no characters, ExtTextOutW paints just the rectangle in the background
// colour, so no brush is needed.
void CDC::FillSolidRect(LPCRECT rect, COLORREF color) {
  ::SetBkColor(m_hDC, color);
  ::ExtTextOutW(m_hDC, 0, 0, ETO_OPAQUE, rect, nullptr, 0, nullptr);
}

void CDC::FillSolidRect(int x, int y, int width, int height, COLORREF color) {
  // Turns a size into edges: x 10 with width 20 gives right 30, which is itself outside the filled
  // area.
  const RECT rect{x, y, x + width, y + height};
  FillSolidRect(&rect, color);
}

CPoint CDC::MoveTo(int x, int y) {
  POINT previous{};
  ::MoveToEx(m_hDC, x, y, &previous);
  return CPoint(previous);
}

int CDC::DrawText(const CString& text, LPRECT rect, UINT format) {
  return ::DrawTextW(m_hDC, text.GetString(), text.GetLength(), rect, format);
}

int CDC::DrawTextEx(const CString& text, LPRECT rect, UINT format, LPDRAWTEXTPARAMS params) {
  // DrawTextExW takes a writable buffer and may change the text under DT_MODIFYSTRING, so it gets
  // a copy and the caller's string stays as it was.
  CString copy(text);
  return ::DrawTextExW(m_hDC, copy.GetBuffer(), copy.GetLength(), rect, format, params);
}

BOOL CDC::TextOut(int x, int y, const CString& text) { return ::TextOutW(m_hDC, x, y, text.GetString(), text.GetLength()); }

BOOL CDC::ExtTextOut(int x, int y, UINT options, LPCRECT rect, const CString& text, LPINT dx) {
  return ::ExtTextOutW(m_hDC, x, y, options, rect, text.GetString(), static_cast<UINT>(text.GetLength()), dx);
}

CSize CDC::GetTextExtent(LPCTSTR text, int length) const {
  SIZE size{};
  ::GetTextExtentPoint32W(m_hAttribDC, text, length, &size);
  return CSize(size);
}

CSize CDC::GetTextExtent(const CString& text) const { return GetTextExtent(text.GetString(), text.GetLength()); }

CPaintDC::CPaintDC(CWnd* window) : m_hWnd(window ? window->m_hWnd : nullptr) {
  Attach(::BeginPaint(m_hWnd, &m_ps));
}
CPaintDC::~CPaintDC() {
  if (m_hDC) ::EndPaint(m_hWnd, &m_ps);
  // Empties the handle before ~CDC runs, which would otherwise call DeleteDC on a DC that EndPaint
  // has already released.
  Detach();
}

CClientDC::CClientDC(CWnd* window) : m_hWnd(window ? window->m_hWnd : nullptr) { Attach(::GetDC(m_hWnd)); }
CClientDC::~CClientDC() {
  // A DC from GetDC must go back through ReleaseDC; detaching it in the same call keeps ~CDC from
  // deleting it too.
  if (m_hDC) ::ReleaseDC(m_hWnd, Detach());
}

CWindowDC::CWindowDC(CWnd* window) : m_hWnd(window ? window->m_hWnd : nullptr) { Attach(::GetWindowDC(m_hWnd)); }
CWindowDC::~CWindowDC() {
  if (m_hDC) ::ReleaseDC(m_hWnd, Detach());
}
