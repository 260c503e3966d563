// Login page 3: the guest login, the server's page inset in the panel with
// a back icon in the top left corner. No service-permission check and no
// statistics follow a guest login.
#pragma once

#include "loginsdk/panel/BaseWebPage.h"

namespace LoginSDK {

class GuestLoginPage : public BaseWebPage {
 public:
  explicit GuestLoginPage(LoginPanel* panel);

  void OnPaint(HDC dc) override;
  void OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

  // The back icon, in the panel's client coordinates.
  RECT GetIconRect() const;

 protected:
  // The server's page is inset in the panel.
  void UpdatePageRect() override;
};

}  // namespace LoginSDK
