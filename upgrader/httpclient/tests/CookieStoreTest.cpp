/*
 * Covers three pieces of state that the HTTP client keeps for the whole process: the cookies, the
 * last local address told to a listener, and the last server date. They are reached through free
 * functions, so what one test leaves behind would reach the next, and the fixtures clear cookies
 * and address before and after each test. The address fixture extends the cookie fixture because
 * address reports count only while a cookie is held.
 */
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FakeHttpClock.h"
#include "upgrader/httpclient/CookieStore.h"
#include "upgrader/httpclient/LocalAddressNotice.h"
#include "upgrader/httpclient/ServerClock.h"

namespace {

class CookieStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearCookies(); }
  void TearDown() override { ClearCookies(); }

  // Gives "unchanged" when there are no cookies, since BuildCookieHeader then leaves its argument
  // as it was.
  static std::string Header() {
    std::string out = "unchanged";
    BuildCookieHeader(out);
    return out;
  }
};

TEST_F(CookieStoreTest, HeaderListsCookiesInNameOrder) {
  std::string out = "unchanged";
  EXPECT_FALSE(BuildCookieHeader(out));
  EXPECT_EQ(out, "unchanged");
  EXPECT_TRUE(SetCookie("b", "2"));
  EXPECT_TRUE(SetCookie("a", "1"));
  EXPECT_EQ(Header(), "a=1;b=2;");
  EXPECT_TRUE(SetCookie("a", "3"));
  EXPECT_EQ(Header(), "a=3;b=2;");
  EXPECT_TRUE(SetCookie("b", ""));  // an empty value keeps the old one
  EXPECT_EQ(Header(), "a=3;b=2;");
  EXPECT_FALSE(SetCookie("", "x"));
  EXPECT_TRUE(GetCookie("b", out));
  EXPECT_EQ(out, "2");
  EXPECT_FALSE(GetCookie("c", out));
  EXPECT_EQ(out, "2");
  ClearCookies();
  EXPECT_FALSE(GetCookie("a", out));
  EXPECT_EQ(Header(), "unchanged");
}

// The first entry has the seven tab-separated fields of libcurl's cookie list, ending in name and
// value; "name\tvalue" shows that two are enough. An entry with one field, or with an empty value,
// stores nothing.
TEST_F(CookieStoreTest, ImportTakesTheLastTwoFieldsOfEachEntry) {
  curl_slist* list = nullptr;
  list = curl_slist_append(list, ".kelmo.localhost\tTRUE\t/\tTRUE\t0\tsession\tabc");
  list = curl_slist_append(list, "");
  list = curl_slist_append(list, "lonely");
  list = curl_slist_append(list, "name\tvalue");
  list = curl_slist_append(list, "#HttpOnly_x\tFALSE\t/\tFALSE\t0\tempty\t");
  ImportCookieList(list);  // frees the list (the leak checker of the sanitizer build watches)
  std::string out;
  EXPECT_TRUE(GetCookie("session", out));
  EXPECT_EQ(out, "abc");
  EXPECT_FALSE(GetCookie("lonely", out));
  EXPECT_FALSE(GetCookie("empty", out));
  EXPECT_EQ(Header(), "name=value;session=abc;");
  ImportCookieList(nullptr);
}

class RecordingListener : public ILocalAddressListener {
 public:
  void OnLocalAddressChanged(const std::string& address, const std::string& url) override {
    std::lock_guard<std::mutex> guard(m_lock);
    calls.emplace_back(address, url);
  }
  // Reports may come from several threads at once. The tests read calls without the lock, which
  // holds only because the reporting threads have been joined by then.
  std::mutex m_lock;
  std::vector<std::pair<std::string, std::string>> calls;
};

class LocalAddressTest : public CookieStoreTest {
 protected:
  void SetUp() override {
    CookieStoreTest::SetUp();
    ClearLastLocalAddress();
    SetLocalAddressListener(&m_listener);
  }
  void TearDown() override {
    // The listener is a plain pointer to a member of this fixture, so it has to be withdrawn
    // before the fixture is destroyed.
    SetLocalAddressListener(nullptr);
    ClearLastLocalAddress();
    CookieStoreTest::TearDown();
  }
  RecordingListener m_listener;
};

// The report made without cookies is not remembered either: the same address is still news at /2.
// After that /3 repeats it, /4 has no address, and /5 brings a new one.
TEST_F(LocalAddressTest, ListenerHearsEachChangeOnceAndOnlyWhileCookiesAreHeld) {
  NotifyLocalAddress("10.0.0.1", "https://a.localhost/1");
  EXPECT_TRUE(m_listener.calls.empty());
  SetCookie("s", "1");
  NotifyLocalAddress("10.0.0.1", "https://a.localhost/2");
  NotifyLocalAddress("10.0.0.1", "https://a.localhost/3");
  NotifyLocalAddress("", "https://a.localhost/4");
  NotifyLocalAddress("10.0.0.2", "https://a.localhost/5");
  using Calls = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(m_listener.calls, (Calls{{"10.0.0.1", "https://a.localhost/2"}, {"10.0.0.2", "https://a.localhost/5"}}));
  ClearLastLocalAddress();
  NotifyLocalAddress("10.0.0.2", "https://a.localhost/6");
  EXPECT_EQ(m_listener.calls.size(), 3u);
  SetLocalAddressListener(nullptr);
  NotifyLocalAddress("10.0.0.3", "https://a.localhost/7");
  EXPECT_EQ(m_listener.calls.size(), 3u);
}

// 1600 reports of one address must give one call. Comparing with the last address and storing the
// new one therefore have to be a single step, or two threads could both see a change.
TEST_F(LocalAddressTest, ReportsFromManyThreadsCallTheListenerOncePerChange) {
  SetCookie("s", "1");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) NotifyLocalAddress("192.168.1.5", "https://a.localhost/");
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(m_listener.calls.size(), 1u);
}

TEST(ServerClock, KeepsTheLastParsedDateAndFallsBackToTheSystemClock) {
  FakeHttpClock clock;
  // Before any Date header was seen (this test owns the process's clock).
  EXPECT_EQ(ServerNow(), clock.UnixSeconds());
  SetServerDate("Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(ServerNow(), 784111777);
  // Text that cannot be parsed must leave the earlier date in place, neither clearing it nor
  // falling back to the system clock.
  for (const char* bad : {"", "not a date", "Sun, 32 Foo 1994 99:99:99 GMT"}) {
    SetServerDate(bad);
    EXPECT_EQ(ServerNow(), 784111777) << bad;
  }
  clock.AdvanceSeconds(100);
  EXPECT_EQ(ServerNow(), 784111777);  // it does not run by itself
  SetServerDate("Thu, 17 Dec 2026 11:24:02 GMT");
  EXPECT_EQ(ServerNow(), 1797506642);
}

}  // namespace
