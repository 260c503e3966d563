// The tray kit's pop-up: a small borderless window near the tray that fades
// in to its transparency, stays for its show time, fades out and closes. It
// draws its theme's background and its items (images at rectangles); a
// click on the item with id kPopupCloseItem closes it at once. Derived
// pop-ups add their own click handling to the message map.
#pragma once

#include <memory>
#include <vector>

#include "Platform/GdiPlus.h"
#include "Platform/MFC/Dc.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/MFC/Wnd.h"

inline constexpr int kPopupCloseItem = -1;

enum PopupAnimation { kPopupAnimationNone = 0, kPopupAnimationFade = 1 };
enum PopupState { kPopupClosed, kPopupExpanding, kPopupShowing, kPopupCollapsing };

// An image at a rectangle of the pop-up's client area.
class CXTPPopupItem {
 public:
  // The image is drawn scaled into rect; the item owns it.
  CXTPPopupItem(const RECT& rect, std::unique_ptr<Gdiplus::Image> image, int id = 0);
  // A 32-bit bitmap, drawn with its alpha; the item takes it (and deletes it).
  CXTPPopupItem(const RECT& rect, HBITMAP bitmap, int id = 0);
  ~CXTPPopupItem();
  CXTPPopupItem(const CXTPPopupItem&) = delete;
  CXTPPopupItem& operator=(const CXTPPopupItem&) = delete;

  const RECT& GetRect() const { return m_rect; }
  int GetID() const { return m_id; }
  void Draw(CDC* dc) const;

 private:
  RECT m_rect;
  int m_id;
  std::unique_ptr<Gdiplus::Image> m_image;
};

class CXTPPopupControl;

// The plain look: a white body under a light blue band, a thin frame.
class CXTPPopupThemeMSN {
 public:
  virtual ~CXTPPopupThemeMSN() = default;
  virtual void DrawBackground(CDC* dc, CXTPPopupControl* control, const RECT& client);
};

class CXTPPopupControl : public CWnd {
 public:
  CXTPPopupControl();
  ~CXTPPopupControl() override;

  void SetPopupAnimation(int animation) { m_animation = animation; }
  void SetTransparency(BYTE alpha) { m_transparency = alpha; }
  void SetShowDelay(UINT milliseconds) { m_showDelay = milliseconds; }
  void SetAnimateDelay(UINT milliseconds) { m_animateDelay = milliseconds; }
  void AllowMove(BOOL allow) { m_allowMove = allow; }
  void SetPopupSize(SIZE size) { m_size = size; }
  SIZE GetPopupSize() const { return m_size; }
  void SetPopupPos(POINT position) { m_position = position; }
  POINT GetPopupPos() const { return m_position; }

  // The pop-up owns its items and its theme.
  CXTPPopupItem* AddItem(std::unique_ptr<CXTPPopupItem> item);
  void RemoveAllItems();
  int GetItemCount() const { return static_cast<int>(m_items.size()); }
  CXTPPopupItem* HitTest(POINT client) const;
  void SetTheme(std::unique_ptr<CXTPPopupThemeMSN> theme);
  CXTPPopupThemeMSN* GetTheme() const { return m_theme.get(); }

  // Makes the window (topmost, owned by parent) and starts showing it.
  BOOL Show(CWnd* parent);
  // Destroys the window at once.
  void Close();
  int GetPopupState() const { return m_state; }
  BYTE GetCurrentAlpha() const { return m_alpha; }

 protected:
  void OnPaint();
  void OnTimer(UINT_PTR id);
  void OnLButtonDown(UINT flags, CPoint point);
  void PostNcDestroy() override;
  DECLARE_MESSAGE_MAP()

 private:
  void Enter(int state);
  void SetAlpha(BYTE alpha);

  int m_animation = kPopupAnimationFade;
  BYTE m_transparency = 255;
  UINT m_showDelay = 3000;
  UINT m_animateDelay = 300;
  BOOL m_allowMove = FALSE;
  SIZE m_size{170, 130};
  POINT m_position{0, 0};
  std::vector<std::unique_ptr<CXTPPopupItem>> m_items;
  std::unique_ptr<CXTPPopupThemeMSN> m_theme;
  int m_state = kPopupClosed;
  ULONGLONG m_stateSince = 0;
  BYTE m_alpha = 0;
};
