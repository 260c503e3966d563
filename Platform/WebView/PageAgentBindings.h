// The engine's side of the page-agent bindings.
#pragma once

#include <memory>
#include <string>

#include "Platform/WebView/PageAgent.h"

namespace Platform::WebView {

// A new agent of the latest binding that matches the URL; null for none.
std::unique_ptr<PageAgent> MakePageAgent(const std::u16string& url);

}  // namespace Platform::WebView
