// The script put into every top document before its own: the page's
// window.chrome.webview (postMessage out, "message" events in).
#pragma once

namespace WebViewHelper {

// The script message handler the shim posts to.
inline constexpr const char* kMessageHandlerName = "kelmoHost";
// The shim's entry point for a message of the host: called with the
// message's JSON text as a string.
inline constexpr const char* kDeliverFunction = "window.__kelmoDeliverHostMessage";

const char* PageShimScript();

}  // namespace WebViewHelper
