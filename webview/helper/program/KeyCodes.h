// GDK key values as the virtual-key codes the engine's key events carry.
#pragma once

namespace WebViewHelper {

// 0 for a key without a code.
unsigned VirtualKeyOf(unsigned keyval);

}  // namespace WebViewHelper
