/*
 * Checks which word the handler takes from a failure text and which window messages its actions
 * post. The texts run through one handler in table order, because an empty text repeats the result
 * before it. For the messages, a message-only window on the test thread serves as the main window,
 * so posts wait in the queue until the test drains them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "NuCommon/MainWindow.h"
#include "NuExplorer/Accounts/AccountMessages.h"
#include "NuExplorer/UIInterfaces/CAPSettingHandler.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/Window.h"

namespace {

LRESULT Quiet(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST(CAPSettings, TheDescriptionIsTheWordAfterTheFirstSeparatorAndAnEmptyTextGivesThePreviousOne) {
  CCAPSettingHandler handler;
  // The order of the rows matters. The word ends at the next blank: in "Blocked:  leading space"
  // the second space ends it at once and leaves it empty, while "a: b: c" keeps the colon of "b:".
  const struct {
    const char16_t* failure;
    const char16_t* description;
  } cases[] = {
      {u"Access denied: 10.1.2.3 is outside the allowed range", u"10.1.2.3"},
      {u"", u"10.1.2.3"},  // the previous extract
      {u"Blocked:  leading space", u""},
      {u"Policy: Seoul-Office\t", u"Seoul-Office"},
      {u"a: b: c", u"b:"},
      {u"no separator here", u""},
      {u"", u""},  // the previous extract, now empty
      {u"Reason:", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(handler.GetDescription(c.failure), CString(c.description));
  }
}

// The main window's messages, in order, as a message-only window on the
// test thread receives them.
class PolicyMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Quiet;
    wc.lpszClassName = u"KdCapMain";
    RegisterClassExW(&wc);
    m_main = CreateWindowExW(0, u"KdCapMain", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    NuUtility::SetMainWindow(m_main);
  }
  void TearDown() override {
    // The main window is unset before it is destroyed, so no later post goes to a dead handle.
    NuUtility::SetMainWindow(nullptr);
    DestroyWindow(m_main);
  }
  // Removes what it reads, so a second call returns only messages posted since the first.
  std::vector<UINT> Posted() {
    std::vector<UINT> posted;
    MSG msg{};
    while (PeekMessageW(&msg, m_main, 0, 0, PM_REMOVE)) posted.push_back(msg.message);
    return posted;
  }
  HWND m_main = nullptr;
};

TEST_F(PolicyMessages, SigningInAgainPostsTheSignOutThenTheSignInAndTheAlertOnlyTheSignOut) {
  CCAPSettingHandler handler;
  EXPECT_TRUE(handler.LoginOtherAccounts());
  EXPECT_EQ(Posted(), (std::vector<UINT>{UM_LOGOUT_ACTIVE_ACCOUNT, UM_START_SIGN_IN}));
  EXPECT_TRUE(handler.AlertOK());
  EXPECT_EQ(Posted(), (std::vector<UINT>{UM_LOGOUT_ACTIVE_ACCOUNT}));
}

}  // namespace
