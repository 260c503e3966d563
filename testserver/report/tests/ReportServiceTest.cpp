// The report server of the test server: notices as the control API sets
// them, the WebDAV store's collections and Basic pair, the log-collection
// upload's query, and the record of what came in.
#include <gtest/gtest.h>

#include "testserver/harness/SuiteServer.h"

namespace {

using tstest::json;

// Drives the report server through real HTTP requests and checks both the replies and what the
// control API says was recorded. Each test starts from a reset report state, sets notices or the
// store's pair through "/control/report/…", then sends requests with Request, which hands them to
// the suite's shared server. Because that server outlives a single test, a test may rely only on
// what it set up after the reset.
class ReportService : public tstest::SuiteServer<> {
 protected:
  void SetUp() override { s_server->Control("POST", "/control/report/reset"); }
  static tstest::HttpReply Request(const std::string& method, const std::string& pathAndQuery,
                                   std::vector<std::string> headers = {}, const std::string& body = "") {
    tstest::HttpRequest req;
    req.method = method;
    req.url = "https://report.kelmo.localhost:" + std::to_string(s_server->ApiPort()) + pathAndQuery;
    req.headers = std::move(headers);
    req.body = body;
    // A PUT counts as having a body even when the text is empty, while GET and MKCOL go out
    // without one.
    req.hasBody = method == "PUT";
    return s_server->Raw(req);
  }
  static std::string Basic(const std::string& pair) { return "Authorization: Basic " + tstest::Base64(pair); }
};

TEST_F(ReportService, NoticesAnswerAsSetAndRefuseByDefault) {
  // No notice is set yet, so this is the default answer, and the query does not take part in
  // choosing the notice.
  EXPECT_EQ(Request("GET", "/api/CoreDumpApi?offset=1").Json(), (json{{"result", false}}));
  s_server->Control("POST", "/control/report/notice",
                    {{"api", "SFOLogApi"}, {"status", 200}, {"body", R"({"result":1,"url":"u"})"}});
  s_server->Control("POST", "/control/report/notice", {{"api", "CoreDumpApi"}, {"status", 204}, {"body", ""}});
  EXPECT_EQ(Request("GET", "/api/SFOLogApi?username=a").body, R"({"result":1,"url":"u"})");
  const tstest::HttpReply none = Request("GET", "/api/CoreDumpApi");
  EXPECT_EQ(none.status, 204);
  EXPECT_EQ(none.body, "");
  // An api name outside the known notices is refused by the control call itself, hence ControlRaw,
  // which gives the status to check.
  EXPECT_EQ(s_server->ControlRaw("POST", "/control/report/notice", R"({"api":"Other"})").status, 400);
}

TEST_F(ReportService, TheStoreTakesOnlyItsBasicPairAndKnowsItsCollections) {
  EXPECT_EQ(Request("MKCOL", "/quillet/a", {Basic("u:p")}).status, 401) << "no pair set: everything is refused";
  s_server->Control("POST", "/control/report/store", {{"user", "u"}, {"password", "p"}});
  const tstest::HttpReply refused = Request("PUT", "/quillet/a/z.zip", {Basic("u:x")}, "zip");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.headers.at("www-authenticate"), "Basic realm=\"report\"");
  EXPECT_EQ(Request("MKCOL", "/quillet/a", {Basic("u:p")}).status, 201);
  // The collection exists since the line above, so making it again gives 405 and not 201.
  EXPECT_EQ(Request("MKCOL", "/quillet/a", {Basic("u:p")}).status, 405);
  EXPECT_EQ(Request("PUT", "/quillet/a/z.zip", {Basic("u:p")}, "zip").status, 201);
  // The second PUT to the same path replaces the file, which is 204 where the first one was 201.
  EXPECT_EQ(Request("PUT", "/quillet/a/z.zip", {Basic("u:p")}, "zip2").status, 204);

  // Refused requests are recorded too: MKCOL 401, PUT 401, MKCOL 201, MKCOL 405, PUT 201 and PUT
  // 204 make six, so index 5 is the replacing PUT.
  const json got = s_server->Control("GET", "/control/report/uploads?atLeast=6");
  ASSERT_EQ(got["requests"].size(), 6u);
  const json& put = got["requests"][5];
  EXPECT_EQ(put["requestLine"], "PUT /quillet/a/z.zip HTTP/1.1");
  EXPECT_EQ(put["status"], 204);
  std::string auth;
  for (const json& header : put["headers"])
    if (header[0] == "Authorization") auth = header[1];
  EXPECT_EQ(auth, "Basic " + tstest::Base64("u:p"));
  EXPECT_EQ(put["bodyBase64"], tstest::Base64("zip2"));
  // The listing gives a file's size and not its bytes: "zip2" is 4, which also shows that the
  // second body took the place of "zip".
  EXPECT_EQ(got["files"]["/quillet/a/z.zip"], 4);
}

TEST_F(ReportService, TheLogUploadNeedsItsResourceNameAndOverwriteMode) {
  EXPECT_EQ(Request("PUT", "/k/rivorar/r/P-A_1/x?resourceName=a.zip&writeMode=overWrite", {}, "z").status, 201);
  EXPECT_EQ(Request("PUT", "/k/rivorar/r/P-A_1/x?resourceName=a.zip", {}, "z").status, 400);
  EXPECT_EQ(Request("PUT", "/k/rivorar/r/P-A_1/x?writeMode=overWrite", {}, "z").status, 400);
}

TEST_F(ReportService, TheDriveApisFaultRulesApply) {
  s_server->Control("PUT", "/control/faults",
                    {{"rules", {{{"path", "/api/SFOLogApi"}, {"kind", "error"}, {"status", 503}}}}});
  EXPECT_EQ(Request("GET", "/api/SFOLogApi").status, 503);
  // The rule is taken out again because the other tests use the same server.
  s_server->Control("DELETE", "/control/faults");
}

}  // namespace
