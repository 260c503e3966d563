// The helper's one environment: a WebKitWebContext whose data lives in the
// user-data folder, its proxy and language, and the views made in it. It
// answers the engine's requests arriving over the link.
#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <memory>

#include "webview/helper/program/HelperLink.h"
#include "webview/helper/program/HelperView.h"

namespace WebViewHelper {

class HelperSession {
 public:
  HelperSession() = default;
  ~HelperSession();
  HelperSession(const HelperSession&) = delete;
  HelperSession& operator=(const HelperSession&) = delete;

  void SetLink(HelperLink* link) { m_link = link; }
  void Handle(const Json::Value& request);

 private:
  void Init(const Json::Value& request);
  void Create(const Json::Value& request);
  void CookieRequest(const std::string& op, HelperView& view, const Json::Value& request);
  void Send(Json::Value& report);

  HelperLink* m_link = nullptr;
  WebKitWebsiteDataManager* m_data = nullptr;
  WebKitWebContext* m_context = nullptr;
  std::map<int, std::unique_ptr<HelperView>> m_views;
};

}  // namespace WebViewHelper
