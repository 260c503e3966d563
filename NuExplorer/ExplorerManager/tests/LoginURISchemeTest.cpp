// A second start's command line handed over on the main pipe: a login URI
// reaches the main window as a LoginURISchemeInfo, anything else nothing.
#include <gtest/gtest.h>

#include "HubFixture.h"
#include "NuCommon/LoginURISchemeName.h"

namespace {

using namespace hub_test;

// Hands command lines to the hub over the main pipe and checks which login messages reach the test
// window. HandOver sends a greeting, the command line and a sentinel URI in one write, then
// follows the window's message count until the sentinel arrives; what was posted before it lands
// in m_posted. The table test compares that list and the log with the outcome expected for a row.
// The other tests look at the masking of logged URIs, an empty command line and the scheme names
// by edition number.
class HubLoginURIScheme : public HubTest {
 protected:
  // Hands the command line over, then a sentinel on the same session: the
  // sentinel's post shows the command line was handled.
  void HandOver(const std::u16string& commandLine) {
    // The window keeps the logins of earlier calls, so this count marks where the new ones begin.
    // It has to be read before anything is written.
    const int before = m_window.Count(kLoginURISchemeMessage);
    const std::u16string sentinel = u"--uri-scheme " + Scheme() + u"://login?result=77&redirecturl=sentinel";
    HANDLE pipe = OpenMainPipe();
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    // All three frames travel on one session in this order. The wait below relies on the sentinel
    // being handled after the command line.
    const Bytes stream = Cat(Cat(Hello(u"CommandLine_1234"), Frame(OrbPipe::kFrameKindData, 0, Utf16Le(commandLine))),
                             Frame(OrbPipe::kFrameKindData, 0, Utf16Le(sentinel)));
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(pipe, stream.data(), static_cast<DWORD>(stream.size()), &n, nullptr));
    CloseHandle(pipe);
    std::vector<LoginURISchemeInfo> logins;
    // Waits for one login more than the last look found. With before = 2 the first wait is for 3;
    // if that is the command line's own login, the next wait is for 4 and brings the sentinel. If
    // the command line posts nothing, the sentinel is already the third and one round is enough.
    for (std::size_t target = before + 1;; target = logins.size() + 1) {
      ASSERT_TRUE(m_window.WaitFor(kLoginURISchemeMessage, static_cast<int>(target)));
      logins = m_window.Logins();
      if (logins.back().redirectUrl == "sentinel") break;
    }
    // Cuts off the earlier calls' logins at the front and the sentinel at the end, which leaves an
    // empty list when the command line posted nothing.
    m_posted.assign(logins.begin() + before, logins.end() - 1);
  }
  // Looked up instead of written out, so that the URIs fit whichever edition the program reports.
  static std::u16string Scheme() { return GetLoginURISchemeName().Str(); }

  // What the last HandOver's command line posted, without the sentinel.
  std::vector<LoginURISchemeInfo> m_posted;
};

// The rows pin down how the query is read. Pairs are taken from left to right until both values
// are known: with result=1 at the end the second address wins, with result=1 at the front the
// first one does. Leading digits are enough for a number, so 12abc gives 12, and a result of -1
// counts as not given.
TEST_F(HubLoginURIScheme, TheURIsQueryGivesTheResultAndTheAddress) {
  const std::u16string uri = u"--uri-scheme " + Scheme() + u"://login?";
  struct Case {
    const char* what;
    std::u16string commandLine;
    bool posted;
    INT32 result;
    const char* redirect;
    const char* logged;  // a line the handling logs, or null
  } cases[] = {
      {"plain", uri + u"result=0&redirecturl=https%3A%2F%2Fauth.kelmo.localhost%2Fdone", true, 0,
       "https://auth.kelmo.localhost/done", nullptr},
      {"plus and %2F", uri + u"redirecturl=a+b%2Fc&result=3", true, 3, "a b/c", nullptr},
      {"digits then letters", uri + u"result=12abc&redirecturl=r", true, 12, "r", nullptr},
      {"space and sign", uri + u"result= -5&redirecturl=r", true, -5, "r", nullptr},
      {"later pairs until both are known", uri + u"redirecturl=first&redirecturl=second&result=1", true, 1, "second",
       nullptr},
      {"both known decides", uri + u"result=1&redirecturl=first&redirecturl=second", true, 1, "first", nullptr},
      {"an unencoded = ends that pair", uri + u"result=1&redirecturl=a=b", false, 0, "",
       "ERROR LoginURIScheme: Failed to parse login URI scheme: "},
      {"another address after it", uri + u"result=1&redirecturl=a=b&redirecturl=ok", true, 1, "ok", nullptr},
      {"letters", uri + u"result=abc&redirecturl=r", false, 0, "", "ERROR LoginURIScheme: Cannot parse abc to integer"},
      {"too big", uri + u"result=99999999999&redirecturl=r", false, 0, "",
       "ERROR LoginURIScheme: Cannot parse 99999999999 to integer because it is too big"},
      {"-1 is unset", uri + u"result=-1&redirecturl=r", false, 0, "",
       "ERROR LoginURIScheme: Failed to parse login URI scheme: "},
      {"no query", u"--uri-scheme " + Scheme() + u"://login", false, 0, "",
       "ERROR LoginURIScheme: Failed to parse login URI scheme: "},
      {"switch not first", u"--quiet " + uri + u"result=0&redirecturl=r", false, 0, "", nullptr},
      {"another edition's scheme", u"--uri-scheme zz-other://login?result=0&redirecturl=r", false, 0, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The checks below count over the whole log, so lines of the previous row have to go first.
    LogRecords::Get().Clear();
    HandOver(c.commandLine);
    // An assertion that ends the test, because m_posted[0] is read next.
    ASSERT_EQ(m_posted.size(), c.posted ? 1u : 0u);
    if (c.posted) {
      EXPECT_EQ(m_posted[0].result, c.result);
      EXPECT_EQ(m_posted[0].redirectUrl, CStringA(c.redirect));
    }
    // Rows without a log text must produce no error at all. This tells a command line that is not
    // a login for this edition, which is passed over quietly, from a login URI that cannot be
    // used.
    const int errors = LogRecords::Get().Count("ERROR LoginURIScheme");
    if (c.logged)
      EXPECT_GE(LogRecords::Get().Count(c.logged), 1);
    else
      EXPECT_EQ(errors, 0);
  }
}

// The result of -1 makes the URI unusable although both values are present, so it takes the
// logging path with something to hide.
TEST_F(HubLoginURIScheme, TheFailedURIIsLoggedWithItsQueryValuesMasked) {
  const std::u16string uri = u"--uri-scheme " + Scheme() +
                             u"://login?result=-1&redirecturl=https%3A%2F%2Fauth.kelmo.localhost%2Fsso%3Fkey%3DSECRET42";
  HandOver(uri);
  EXPECT_TRUE(m_posted.empty());
  const std::string expected = "ERROR LoginURIScheme: Failed to parse login URI scheme: --uri-scheme " +
                               Platform::Utf16ToUtf8(Scheme()) + "://login?result=***&redirecturl=***";
  EXPECT_EQ(LogRecords::Get().Count(expected), 1);
  EXPECT_EQ(LogRecords::Get().Count("SECRET42"), 0);
  // A name without = has no value to hide, so y stays as it is. In z=2=3 the value runs from the
  // first =, so the 3 is masked along with the 2.
  EXPECT_EQ(Platform::Utf16ToUtf8(MaskLoginURIQuery(u"a?x=1&y&z=2=3").Str()), "a?x=***&y&z=***");
}

TEST_F(HubLoginURIScheme, AnEmptyCommandLineIsLogged) {
  SendOnly(u"CommandLine_1", Bytes{});
  EXPECT_TRUE(LogRecords::Get().WaitFor("ERROR LoginURIScheme: Application commands is empty"));
}

// Needs no hub, since the name depends on the edition number alone.
TEST(LoginURISchemeName, OnePerEdition) {
  EXPECT_EQ(NuUtility::LoginURISchemeNameOf(1), CString(u"vidurarididuzudev"));
  EXPECT_EQ(NuUtility::LoginURISchemeNameOf(0), CString(u"dazavivururidared"));
  EXPECT_EQ(NuUtility::LoginURISchemeNameOf(3), CString(u"zadivezaruduzivezedu"));
  EXPECT_EQ(NuUtility::LoginURISchemeNameOf(2), CString(u"zoderuvodede"));
}

}  // namespace
