/*
 * Holds the script that links a page to the host: outgoing messages are posted as JSON text,
 * incoming text is parsed and handed to the page's listeners.
 */
#include "webview/helper/program/PageShim.h"

namespace WebViewHelper {

const char* PageShimScript() {
  // A second run returns early, as redefining these fixed properties would throw. Delivery walks a
  // copy of the list, so a listener that removes itself doesn't make the next one be skipped.
  return R"JS((function () {
  if (window.chrome && window.chrome.webview) return;
  const handler = window.webkit.messageHandlers.kelmoHost;
  const listeners = [];
  const webview = {
    postMessage(message) { handler.postMessage(JSON.stringify(message)); },
    addEventListener(type, listener) { if (type === 'message' && typeof listener === 'function') listeners.push(listener); },
    removeEventListener(type, listener) {
      const at = listeners.indexOf(listener);
      if (type === 'message' && at >= 0) listeners.splice(at, 1);
    },
  };
  window.chrome = window.chrome || {};
  Object.defineProperty(window.chrome, 'webview', { value: webview });
  Object.defineProperty(window, '__kelmoDeliverHostMessage', {
    value(json) {
      const event = { data: JSON.parse(json), source: webview };
      for (const listener of listeners.slice()) {
        try { listener(event); } catch (e) { console.error(e); }
      }
    },
  });
})();)JS";
}

}  // namespace WebViewHelper
