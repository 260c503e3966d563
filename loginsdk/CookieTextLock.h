// The process-wide reader-writer lock of the background threads' cookie
// texts.
#pragma once

#include <shared_mutex>

namespace LoginSDK {

std::shared_mutex& CookieTextLock();

}  // namespace LoginSDK
