/*
 * Fills a manager's login list with made-up sessions, so that code showing logins can run without
 * a push connection.
 */
#include <ctime>
#include <random>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "NuExplorer/Notify/NotifyInterface.h"

NotifyManagerForTest::NotifyManagerForTest(CString accountKey, int logins) : NotifyInterface(std::move(accountKey)) {
  std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> byte(0, 255);
  const std::time_t now = std::time(nullptr);
  const std::string time = fmt::format("{:%FT%T%z}", fmt::localtime(now));
  // A count of 0 or less leaves the list empty. The entries share one time and one key.
  for (int i = 0; i < logins; ++i) {
    NotifyLoginData login;
    login.clientIp = fmt::format("{}.{}.{}.{}", byte(random), byte(random), byte(random), byte(random));
    login.loggedInTime = time;
    login.loginNumber1 = byte(random);
    login.loginNumber2 = byte(random);
    login.clientKey = "uniqueUserId";
    m_loginList.loginList.push_back(std::move(login));
  }
}
