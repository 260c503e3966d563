/*
 * Keeps a page's web view in step with the page's area and visibility. The view is made on demand
 * by EnsureWebView, together with the handler that MakeHandler supplies; without a handler no view
 * is made. ReleaseWebView drops both, and the next EnsureWebView makes a new pair.
 */
#include "loginsdk/panel/FramePage.h"

#include "Platform/Gdi.h"
#include "Platform/Window.h"
#include "loginsdk/SdkConfiguration.h"
#include "loginsdk/panel/LoginPanel.h"
#include "webview/WebViewCore.h"

namespace LoginSDK {

FramePage::~FramePage() {
  // Other holders may keep the handler alive, so its link to this page is cut here.
  if (m_handler) m_handler->Detach();
}

void FramePage::OnPaint(HDC dc) {
  if (!m_visible || !m_panel) return;
  RECT client{};
  m_panel->GetClientArea(client);
  HBRUSH brush = CreateSolidBrush(m_background);
  FillRect(dc, &client, brush);
  DeleteObject(brush);
}

void FramePage::Show(bool visible) {
  if (visible) {
    // OnSize skips hidden pages, so the rectangle may be out of date by now.
    UpdatePageRect();
    EnsureWebView();
    if (m_webView) {
      m_webView->PutBoundsWebView(m_pageRect);
      m_webView->SetVisiblePageView(true);
    }
  } else if (m_webView) {
    m_webView->SetVisiblePageView(false);
  }
  m_visible = visible;
}

void FramePage::OnSize() {
  if (!m_visible || !m_webView) return;
  UpdatePageRect();
  m_webView->PutBoundsWebView(m_pageRect);
}

void FramePage::ReleaseWebView() {
  if (!m_webView) return;
  m_webView->ReleaseWebViewForClear(false);
  if (m_handler) m_handler->Detach();
  m_handler.reset();
  m_webView.reset();
}

void FramePage::UpdatePageRect() {
  if (m_panel) m_panel->GetClientArea(m_pageRect);
}

HWND FramePage::PanelWindow() const { return m_panel ? m_panel->GetHwnd() : nullptr; }

void FramePage::EnsureWebView() {
  if (m_webView && m_handler) return;
  std::shared_ptr<PageViewHandler> handler = MakeHandler();
  if (!handler) return;
  m_webView = WebViewAPI::CreateWebViewCore();
  // Cuts off an earlier handler before the new one takes its place.
  if (m_handler) m_handler->Detach();
  m_handler = std::move(handler);
  m_webView->RegisterHandler(m_handler);
  m_webView->SetExternalNativeWnd(PanelWindow());
  m_webView->SetUDFPath(SdkConfiguration::GetInstance().GetUserDataFolder() + m_folder);
  // Called last, so a subclass finds the handler, window and data folder already set.
  OnWebViewMade();
}

void FramePage::LoadEmptyPage() {
  EnsureWebView();
  if (m_webView) m_webView->LoadEmptyPageForClear();
}

}  // namespace LoginSDK
