/*
 * Passes the question on to the platform's engine, storing no answer.
 */
#include "loginsdk/WebViewRuntime.h"

#include "Platform/WebView/Engine.h"

namespace LoginSDK {

bool IsWebViewRuntimeInstalled() { return Platform::WebView::IsEngineAvailable(); }

}  // namespace LoginSDK
