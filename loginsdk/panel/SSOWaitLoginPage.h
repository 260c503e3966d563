// Login page 2: a local page that asks the user to finish the login in the
// system browser; it can open the browser again or go back for another
// account.
#pragma once

#include <memory>
#include <string>

#include "loginsdk/panel/FramePage.h"

namespace LoginSDK {

class SSOWaitLoginPage : public FramePage {
 public:
  explicit SSOWaitLoginPage(LoginPanel* panel) : FramePage(panel) { m_folder = u"ExtenSSOPage\\"; }

  void OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

  void LoadWaitPage();
  // The script's messages, from the handler.
  void OnWebMessage(const std::u16string& source, const std::u16string& message);

 protected:
  std::shared_ptr<PageViewHandler> MakeHandler() override;
};

}  // namespace LoginSDK
