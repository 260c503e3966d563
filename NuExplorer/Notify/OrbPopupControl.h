// The main window's notice balloon: the tray kit's pop-up with the
// balloon's kind, the link its click passes on, and the message the click
// posts to the main window.
#pragma once

#include <cstdint>

#include "Platform/MFC/CString.h"
#include "Platform/Tray/Popup.h"

class COrbPopupControl : public CXTPPopupControl {
 public:
  CString m_link;
  int m_kind = -1;
  CString m_name;  // "notice.logout" for kind 1
  std::int64_t m_serverTime = 0;

  // A click at a client point: outside the close button's ellipse it posts
  // the kind's message to the main window; the balloon closes either way.
  void Click(CPoint point);

 protected:
  void OnLButtonDown(UINT flags, CPoint point);
  DECLARE_MESSAGE_MAP()
};

// The message a click on a balloon of the kind posts (0: none), and whether
// its lParam carries a text (freed by the receiver).
struct BalloonClickMessage {
  UINT message;
  bool withText;
};
BalloonClickMessage BalloonClickMessageOf(int kind);
