// What the web-view engine and its helper program agree on: the helper
// reads and writes pipe frames on descriptor 3, one end of a socketpair the
// engine made, and each frame of command kHelperFrameCommand carries one
// JSON object. The engine's requests name an "op", the helper's reports an
// "ev"; a report that waits for the engine's answer carries a "req" that
// the answer repeats.
#pragma once

#include <cstdint>

namespace WebViewHelper {

inline constexpr int kHelperSocketFd = 3;
inline constexpr uint32_t kHelperFrameCommand = 1;
// The helper's file name beside the program that starts it.
inline constexpr const char* kHelperProgramName = "KelmoWebViewHelper";

}  // namespace WebViewHelper
