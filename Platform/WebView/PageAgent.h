// Page agents play a page's script and its user in the headless engine. An
// agent is bound to a URL pattern; when a page whose URL matches has loaded,
// a new agent of the binding is made for it and lives as long as the page.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Platform/WebView/Engine.h"

namespace Platform::WebView {

// What an agent can do with its page. Calls run on the view's thread;
// they do nothing once the page is gone.
class Page {
 public:
  virtual ~Page() = default;
  virtual std::u16string Url() const = 0;
  // "scheme://host[:port]" of the page.
  virtual std::u16string Origin() const = 0;
  virtual int StatusCode() const = 0;
  // The document as received (UTF-8).
  virtual const std::string& Body() const = 0;
  // The first form of the document: its action (resolved against the
  // page), method and the named inputs with their values.
  struct Form {
    std::u16string action;
    std::u16string method = u"GET";
    std::map<std::string, std::string> fields;
  };
  virtual std::optional<Form> FindForm() const = 0;
  // Submits a form as the user would (urlencoded body for POST).
  virtual void Submit(const Form& form) = 0;
  // A link the user follows (a user-initiated navigation).
  virtual void FollowLink(const std::u16string& url) = 0;
  // history.back()
  virtual void GoBack() = 0;
  // window.chrome.webview.postMessage(); the JSON text of the message.
  virtual void PostWebMessage(const std::u16string& json) = 0;
  // alert()/confirm(); the answer goes to `done` (true for OK).
  virtual void ShowDialog(ScriptDialogKind kind, const std::u16string& message,
                          std::function<void(bool accepted, std::u16string text)> done) = 0;
  // The render process of the page ends.
  virtual void CrashRenderProcess() = 0;
  // The cursor over the page, by its IDC_ number (a windowless view tells
  // its host).
  virtual void SetCursor(uint32_t systemCursorId) { (void)systemCursorId; }
};

class PageAgent {
 public:
  virtual ~PageAgent() = default;
  // The page has loaded.
  virtual void OnLoaded(Page& page) { (void)page; }
  // A message the host posted to the page (JSON; a string message is
  // a JSON string).
  virtual void OnWebMessage(Page& page, const std::u16string& json) {
    (void)page;
    (void)json;
  }
  // Mouse input the host of a windowless view forwarded.
  virtual void OnMouseInput(Page& page, const MouseInput& input) {
    (void)page;
    (void)input;
  }
  // The JSON result of a script; nullopt gives "null".
  virtual std::optional<std::u16string> OnExecuteScript(Page& page, const std::u16string& script) {
    (void)page;
    (void)script;
    return std::nullopt;
  }
};

using PageAgentFactory = std::function<std::unique_ptr<PageAgent>()>;

// Binds agents to pages whose URL, without query and fragment, equals the
// pattern, or starts with it when the pattern ends in "*". Later bindings
// are tried first. The id removes the binding.
int BindPageAgent(const std::u16string& pattern, PageAgentFactory factory);
void UnbindPageAgent(int id);

// A binding for the life of a scope (tests).
class ScopedPageAgent {
 public:
  ScopedPageAgent(const std::u16string& pattern, PageAgentFactory factory)
      : m_id(BindPageAgent(pattern, std::move(factory))) {}
  ~ScopedPageAgent() { UnbindPageAgent(m_id); }
  ScopedPageAgent(const ScopedPageAgent&) = delete;
  ScopedPageAgent& operator=(const ScopedPageAgent&) = delete;

 private:
  int m_id;
};

}  // namespace Platform::WebView
