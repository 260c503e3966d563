/*
 * Pins offsets, sizes and enumerator values of the host's records with static_assert, so a moved,
 * added or resized member stops the build instead of failing at run time; the test body has
 * nothing left to check and just reports success.
 */
#include <cstddef>

#include <gtest/gtest.h>

#include "loginsdk/LoginSdkTypes.h"

// The host hands these records across a C interface: their layout is the
// contract, fixed to natural alignment with 64-bit pointers.
TEST(LoginSdkTypes, RecordLayoutIsTheHostsLayout) {
  static_assert(offsetof(InitBaseInfo, ServiceCode) == 16);
  static_assert(offsetof(InitBaseInfo, ChildWindow) == 64);
  static_assert(offsetof(InitBaseInfo, hParentWnd) == 72);
  static_assert(offsetof(InitBaseInfo, WriteLogSelf) == 104);
  static_assert(offsetof(InitBaseInfo, DpiScale) == 108);
  static_assert(offsetof(InitBaseInfo, uButtonColor) == 112);
  static_assert(offsetof(InitBaseInfo, WindowTitle) == 120);
  static_assert(offsetof(InitBaseInfo, PopupStyle) == 132);
  static_assert(sizeof(InitBaseInfo) == 136);
  static_assert(offsetof(NetInfo, strHost) == 8);
  static_assert(offsetof(NetInfo, iNetTimeOut) == 40);
  static_assert(sizeof(NetInfo) == 48);
  // The record is nine pointers wide with WriteLog in the fifth place, so an entry inserted ahead
  // of it would make a host fill the wrong slot.
  static_assert(sizeof(EventCallbackBase) == 9 * sizeof(void*));
  static_assert(offsetof(EventCallbackBase, WriteLog) == 4 * sizeof(void*));
  static_assert(offsetof(LastSuccessInfo, IsAutoLogin) == 40);
  static_assert(offsetof(LastSuccessInfo, SuccessLoginUrl) == 48);
  static_assert(sizeof(LastSuccessInfo) == 80);
  static_assert(offsetof(GuestLoginInfo, m_strUrl) == 40);
  static_assert(sizeof(SSOLoginInfo) == 16);
  static_assert(SUNVEY_LOG_FATAL == 0 && SUNVEY_LOG_ERROR == 3 && SUNVEY_LOG_WARNING == 4 && SUNVEY_LOG_INFO == 5 &&
                SUNVEY_LOG_DEBUG == 7);
  static_assert(sizeof(SUNVEY_LOG_LEVEL) == 4);
  SUCCEED();
}
