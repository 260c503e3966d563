// Whether the embedded web view can run in this process.
#pragma once

namespace LoginSDK {

// The browser engine is built in: this answers whether it can run (it
// needs HTTPS from libcurl), not whether some program is installed.
bool IsWebViewRuntimeInstalled();

}  // namespace LoginSDK
