// The handlers of a web view's eight events, by token: a handler may add
// or remove handlers, or close the view, while an event is raised.
#pragma once

#include <cstddef>
#include <map>
#include <type_traits>
#include <variant>
#include <vector>

#include "Platform/WebView/Engine.h"

namespace Platform::WebView {

class EventHandlers {
 public:
  template <class H>
  EventToken Add(H handler) {
    if (!handler) return 0;
    const EventToken token = ++m_lastToken;
    m_handlers.emplace(token, Any(std::in_place_type<H>, std::move(handler)));
    return token;
  }
  bool Remove(EventToken token) { return m_handlers.erase(token) > 0; }
  std::size_t Count() const { return m_handlers.size(); }
  void Clear() { m_handlers.clear(); }

  // Runs each handler of the argument's kind that is still registered when
  // its turn comes.
  template <class Args>
  void Raise(Args& args) {
    std::vector<EventToken> tokens;
    for (const auto& [token, handler] : m_handlers) tokens.push_back(token);
    for (EventToken token : tokens) {
      auto it = m_handlers.find(token);
      if (it == m_handlers.end()) continue;
      Any handler = it->second;
      std::visit(
          [&](auto& h) {
            if constexpr (std::is_invocable_v<decltype(h), Args&>) h(args);
          },
          handler);
    }
  }

 private:
  using Any = std::variant<WebView::NavigationStartingHandler, WebView::NavigationCompletedHandler,
                           WebView::ResponseReceivedHandler, WebView::WebMessageHandler,
                           WebView::ScriptDialogHandler, WebView::ProcessFailedHandler,
                           WebView::BasicAuthenticationHandler, WebView::AcceleratorKeyHandler>;
  std::map<EventToken, Any> m_handlers;
  EventToken m_lastToken = 0;
};

}  // namespace Platform::WebView
