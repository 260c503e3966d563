// The engine's side of one helper: the session routes the helper's reports
// to its views, and each view (a controller and its web view) turns the
// calls of the engine interface into requests and the reports into events.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include <json/value.h>

#include "Platform/WebView/Engine.h"

namespace WebViewHelper {

class HelperChannel;
class HelperWebView;

// The view as the engine's controller; as a windowless controller (null for
// a windowed view).
std::shared_ptr<Platform::WebView::Controller> AsController(const std::shared_ptr<HelperWebView>& view);
std::shared_ptr<Platform::WebView::CompositionController> AsComposition(const std::shared_ptr<HelperWebView>& view);

class HelperSessionClient : public std::enable_shared_from_this<HelperSessionClient> {
 public:
  static std::shared_ptr<HelperSessionClient> Make(std::shared_ptr<HelperChannel> channel,
                                                   std::shared_ptr<Platform::WebView::ThreadPost> post);
  ~HelperSessionClient();

  // Sends the helper its set-up; `ready` gets S_OK once it answers, E_FAIL
  // when it ends first.
  void Start(const Json::Value& init, std::function<void(HRESULT)> ready);
  // A windowless (composition) view is hosted as a windowed one: the
  // helper's view draws and takes its input itself.
  HRESULT CreateView(HWND parent, bool inPrivate, bool composition,
                     std::function<void(HRESULT, std::shared_ptr<HelperWebView>)> done);
  bool Send(Json::Value request);
  void Forget(int view);
  const std::shared_ptr<Platform::WebView::ThreadPost>& Post() const { return m_post; }
  int HelperPid() const;

 private:
  HelperSessionClient(std::shared_ptr<HelperChannel> channel, std::shared_ptr<Platform::WebView::ThreadPost> post);
  void OnReport(const Json::Value* report);

  std::shared_ptr<HelperChannel> m_channel;
  std::shared_ptr<Platform::WebView::ThreadPost> m_post;
  std::function<void(HRESULT)> m_ready;
  int m_lastView = 0;
  std::map<int, std::weak_ptr<HelperWebView>> m_views;
  struct Pending {
    std::shared_ptr<HelperWebView> view;
    std::function<void(HRESULT, std::shared_ptr<HelperWebView>)> done;
  };
  std::map<int, Pending> m_creating;
  bool m_gone = false;
};

}  // namespace WebViewHelper
