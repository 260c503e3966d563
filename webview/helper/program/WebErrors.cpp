// Before the X11 headers, whose None macro the cookie enum would meet.
#include "Platform/WebView/Engine.h"

#include "webview/helper/program/WebErrors.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>


namespace WebViewHelper {

namespace PW = Platform::WebView;

// Sorts the GError of a failed load by its domain first and its code second, because a code has a
// meaning only within its domain. A null error, and any domain or code not picked out below, gives
// kWebErrorUnknown.
int WebErrorStatusOf(const GError* error) {
  if (error == nullptr) return PW::kWebErrorUnknown;
  if (error->domain == G_TLS_ERROR) return PW::kWebErrorCertificate;
  if (error->domain == G_RESOLVER_ERROR) return PW::kWebErrorHostNameNotResolved;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE: return PW::kWebErrorCannotConnect;
      case G_IO_ERROR_TIMED_OUT: return PW::kWebErrorTimeout;
      // GLib gives G_IO_ERROR_CONNECTION_CLOSED this same value, so a connection closed by the
      // peer lands here too.
      case G_IO_ERROR_BROKEN_PIPE: return PW::kWebErrorConnectionAborted;
      case G_IO_ERROR_CANCELLED: return PW::kWebErrorOperationCanceled;
      case G_IO_ERROR_PROXY_AUTH_FAILED: return PW::kWebErrorValidProxyAuthenticationRequired;
      case G_IO_ERROR_PROXY_NEED_AUTH: return PW::kWebErrorValidProxyAuthenticationRequired;
      default: return PW::kWebErrorUnknown;
    }
  }
  if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED)
    return PW::kWebErrorOperationCanceled;
  // A policy error counts as a cancel whatever its code, while WebKit's network errors are told
  // apart by code.
  if (error->domain == WEBKIT_POLICY_ERROR) return PW::kWebErrorOperationCanceled;
  if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_TRANSPORT)
    return PW::kWebErrorConnectionAborted;
  return PW::kWebErrorUnknown;
}

}  // namespace WebViewHelper
