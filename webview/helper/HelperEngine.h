// The web-view engine that runs each environment in a helper process (one
// helper per environment; its views are WebKitGTK views embedded into the
// native windows through XEmbed). Once used, CreateEnvironment of
// Platform/WebView/Engine.h makes its environments here.
#pragma once

#include <string>

namespace WebViewHelper {

// The helper program beside this program's file.
std::string HelperBesideProgram();
// Whether the helper program exists and is executable.
bool HelperInstalled(const std::string& program);
// Sets the engine for CreateEnvironment (empty: the helper beside this
// program).
void UseHelperEngine(const std::string& program = {});
// The choice at the start of a program that shows web views: the helper
// when it is installed and windows go to an X display (its views are
// embedded there); otherwise the engine stays as it was (the headless one
// unless another was set). True when the helper is used.
bool UseHelperEngineIfInstalled(const std::string& program = HelperBesideProgram());

}  // namespace WebViewHelper
