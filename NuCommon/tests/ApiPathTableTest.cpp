/*
 * Checks the API path templates, the service parameter added to finished URLs, and the two
 * combined.
 */
#include "NuCommon/ApiPathTable.h"

#include <gtest/gtest.h>

TEST(ApiPathTable, TemplatesAndMissingIds) {
  EXPECT_EQ(GetApiPathTemplate(2600), u"%s/v1/server-time");
  EXPECT_EQ(GetApiPathTemplate(118), u"%s/v1/files/%s/copy");
  EXPECT_EQ(GetApiPathTemplate(2804), u"%s/v1/domain-acl/user/check?macAddress=%s");
  // Ids without a template must give empty text, whether they are gaps, zero or negative.
  for (int id : {101, 2606, 2700, 99, 129, 0, -1}) EXPECT_EQ(GetApiPathTemplate(id), u"") << id;
  EXPECT_EQ(GetApiPathTableSize(), 142);  // the look-ups above inserted nothing
}

TEST(ApiPathTable, FinishedServerTimeUrl) {
  CString url;
  url.Format(GetApiPathTemplate(SERVER_TIME), u"https://stage-api.kelmo.localhost");
  EXPECT_EQ(AppendServiceParam(url), u"https://stage-api.kelmo.localhost/v1/server-time?service=drive");
}

// Whitespace is trimmed at both ends first; then "&" is used if the URL already has a query and
// "?" if not. Empty input still gets the parameter.
TEST(ApiPathTable, AppendServiceParam) {
  struct Case {
    const char16_t* url;
    const char16_t* finished;
  } cases[] = {
      {u"https://h/v1/shared-folders?count=100", u"https://h/v1/shared-folders?count=100&service=drive"},
      {u"https://h/a\r\n", u"https://h/a?service=drive"},
      {u" \thttps://h/a \t\r\n", u"https://h/a?service=drive"},
      {u"", u"?service=drive"},
      {u"\r\n", u"?service=drive"},
  };
  for (const Case& c : cases) EXPECT_EQ(AppendServiceParam(c.url), c.finished);
}

// Templates pass through Format, so a literal percent sign is doubled: "%%20" comes out as "%20".
TEST(ApiPathTable, QueryTemplateKeepsOnePercentSign) {
  CString url;
  url.Format(GetApiPathTemplate(FILE_LIST) + u"?parentFileId=%s&orderBy=fileName%%20asc&count=%d", u"https://h", 2,
             u"P", 100);
  EXPECT_EQ(url, u"https://h/rl/2/v1/files?parentFileId=P&orderBy=fileName%20asc&count=100");
}
