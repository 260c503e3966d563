// The reporter's tokens: blanks alone separate them; nothing is quoted.
#include <gtest/gtest.h>

#include "reporter/CommandLine.h"

TEST(ReporterCommandLine, BlanksAloneSeparateTokens) {
  struct Case {
    const char16_t* line;
    std::vector<CString> tokens;
  };
  // A tab stays inside its token and quotes stay as characters, so a quoted "a b" falls into two
  // tokens. An empty or blank line gives no token, not one empty token.
  const Case cases[] = {
      {u"", {}},
      {u"   ", {}},
      {u" -q ", {u"-q"}},
      {u"-q x", {u"-q", u"x"}},
      {u"-d  a   b", {u"-d", u"a", u"b"}},
      {u"-u\tname", {u"-u\tname"}},
      {u"-wl \"a b\"", {u"-wl", u"\"a", u"b\""}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitReporterCommandLine(c.line), c.tokens) << CStringA(c.line).GetString();
}
