// A terms page of the web services in the embedded browser, opened signed
// in (the sign-in cookies copied into the browser first). The dialog ends
// when the page leaves its own address: with 1 at the agreed return
// address, with 2 anywhere else.
#pragma once

#include <memory>
#include <string>

#include "controls/OrbDialog.h"
#include "Platform/WebView/Engine.h"

class TermsPageDlg : public COrbDialog {
 public:
  static constexpr UINT kTemplateId = 170;

  // What differs between the terms dialogs.
  struct Page {
    int width = 0;  // design pixels
    int height = 0;
    std::u16string address;  // loaded first
    std::u16string prefix;   // addresses that keep the dialog open
    std::u16string returnAddress;
    UINT agreedMessage = 0;
    UINT leftMessage = 0;
  };

  explicit TermsPageDlg(Page page);
  ~TermsPageDlg() override;

  BOOL OnInitDialog() override;
  void InitializeWebView();
  HRESULT OnCreateEnvironmentCompleted(HRESULT result, std::shared_ptr<Platform::WebView::Environment> environment);
  HRESULT OnCreateCoreWebView2ControllerCompleted(HRESULT result,
                                                  std::shared_ptr<Platform::WebView::Controller> controller);
  HRESULT OnNavigationStarting(Platform::WebView::NavigationStartingArgs& arguments);
  void CopyCookies(Platform::WebView::WebView& browser);
  // The registry's extra browser arguments, "--disable-gpu" without them.
  static std::u16string GetAdditionalBrowserArguments();

  const char* m_pCookie = "";  // UTF-8, not owned; never null
  std::shared_ptr<Platform::WebView::Environment> m_spEnvironment;
  std::shared_ptr<Platform::WebView::Controller> m_spController;
  std::shared_ptr<Platform::WebView::WebView> m_spWebView;
  const Page m_Page;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  void Fail(const std::string& text, bool close);
  bool m_bComStarted = false;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The cookie domain of the sign-in service (setting SIGN_IN_COOKIE_DOMAIN in
// [HOSTS]).
std::u16string SignInCookieDomain();
