/*
 * Creates the lock once and never frees it, so threads running at exit can use it.
 */
#include "loginsdk/CookieTextLock.h"

namespace LoginSDK {

std::shared_mutex& CookieTextLock() {
  static std::shared_mutex* lock = new std::shared_mutex;
  return *lock;
}

}  // namespace LoginSDK
