// The windowless variant of the controller: the browser draws into a
// composition visual under a root visual shared by every windowless
// controller of the process, the host forwards mouse and DPI messages to it,
// and the browser's cursor becomes the native window's class cursor. A
// creation refused with ERROR_INVALID_STATE is remembered in the user-data
// folder's mode cache instead of retried.
#pragma once

#include <memory>
#include <string>

#include "webview/WebViewController.h"

namespace Platform::Composition {
class Device;
class Target;
class Visual;
}  // namespace Platform::Composition

namespace WebViewAPI {

class WebViewVisualController : public WebViewController {
 public:
  WebViewVisualController() = default;
  ~WebViewVisualController() override;

  void HandNativeMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void UpdateSize() override;
  void CreateWebView(const std::u16string& url, const std::u16string& cookie, const std::u16string& header) override;
  void Close() override;

  // The folder with a subfolder named after the thread's DPI awareness;
  // an empty folder stays empty.
  static std::u16string ExtendUDFPath(const std::u16string& folder);
  // The folder's ".webviewmode$cache" (section "config"); "" for no folder.
  static std::u16string GetModeConfigPath(const std::u16string& folder);
  // False for no folder or key and for a missing or empty value.
  static bool ReadModeConfig(const std::u16string& folder, const std::u16string& key, int& value);
  static bool WriteModeConfig(const std::u16string& folder, const std::u16string& key, uint32_t value);

  std::shared_ptr<Platform::WebView::CompositionController> GetCompositionController() const { return m_comnContr; }
  std::shared_ptr<Platform::Composition::Visual> GetVisual() const { return m_dcompWebViewVisual; }
  // The process-wide composition objects.
  static std::shared_ptr<Platform::Composition::Device> GetDevice();
  static std::shared_ptr<Platform::Composition::Visual> GetRootVisual();

 private:
  void OnVisualEnvironmentCreated(HRESULT hr, std::shared_ptr<Platform::WebView::Environment> environment,
                                  const std::u16string& url, const std::u16string& cookie,
                                  const std::u16string& header);
  void OnVisualControllerCreated(HRESULT hr, std::shared_ptr<Platform::WebView::CompositionController> controller,
                                 const std::u16string& url, const std::u16string& header);
  bool AttachComposition();
  bool BuildVisualTree();
  void DestroyVisualTree();
  bool ForwardMouseMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  void OnDpiChanged(float dpi);
  HRESULT OnCursorChanged();

  std::shared_ptr<Platform::WebView::CompositionController> m_comnContr;
  std::shared_ptr<Platform::Composition::Visual> m_dcompWebViewVisual;
  Platform::WebView::EventToken m_cursorChangedToken = 0;
  bool m_bMouseInside = false;

  static std::shared_ptr<Platform::Composition::Device> m_dcompDevice;
  static std::shared_ptr<Platform::Composition::Target> m_dcompTarget;
  static std::shared_ptr<Platform::Composition::Visual> m_dcompRootVisual;
};

}  // namespace WebViewAPI
