// The unit's ExecStart value for a program path.
#include <gtest/gtest.h>

#include "Platform/Service/ServiceManager.h"

namespace {

// Covers a space, the escaped characters and the doubled ones. The empty results stand for
// refusal, once for a relative path and once for a line break.
TEST(ExecStartQuoting, BySystemdsRules) {
  struct Case {
    const char* path;
    const char* quoted;
  } cases[] = {{"/opt/k d/svc", "\"/opt/k d/svc\""},
               {"/a\"b\\c", "\"/a\\\"b\\\\c\""},
               {"/50%/$HOME", "\"/50%%/$$HOME\""},
               {"relative/svc", ""},
               {"/a\nb", ""}};
  for (const Case& c : cases) EXPECT_EQ(Platform::QuoteExecStartPath(c.path), c.quoted) << c.path;
}

}  // namespace
