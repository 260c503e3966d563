// The report server's notices and the uploads into its store: which
// replies start an upload, the MKCOL and PUT with the store's Basic pair,
// and the store as the only host that ever sees it.
#include <gtest/gtest.h>

#include "InProcessReporter.h"

namespace reportertest {
namespace {

class Notices : public InProcessReporter {
 protected:
  // Tests with several cases call this again for each one, which replaces the application object
  // and makes the report folders afresh.
  void SetUp() override {
    InProcessReporter::SetUp();
    MakeReportFolders();
  }
  static std::vector<std::string> Lines(const json& requests) {
    std::vector<std::string> out;
    for (const json& r : requests) out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    return out;
  }
};

// An upload starts for a 200 whose JSON has a string url and a result that is the number 1 or the
// boolean true. The string "true" is refused, and so is a 500 with an otherwise good body.
TEST_F(Notices, WhichRepliesStartAnUpload) {
  const std::string url = ReportOrigin() + "/quillet/logs/bob/logs_1.zip";
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool upload;
  };
  const Case cases[] = {
      {"ResultNumberOne", 200, R"({"result":1,"url":")" + url + R"("})", true},
      {"ResultTrue", 200, R"({"result":true,"url":")" + url + R"("})", true},
      {"ResultTrueAsString", 200, R"({"result":"true","url":")" + url + R"("})", false},
      {"ResultZero", 200, R"({"result":0,"url":")" + url + R"("})", false},
      {"NoUrl", 200, R"({"result":true})", false},
      {"UrlNotAString", 200, R"({"result":true,"url":7})", false},
      {"NoContent", 204, "", false},
      {"EmptyBody", 200, "", false},
      {"NotJson", 200, "result=true", false},
      {"ServerError", 500, R"({"result":true,"url":")" + url + R"("})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Notices::SetUp();
    SetNotice("SFOLogApi", c.status, c.body);
    // Cleared so that the check at the end shows the run left it at 0: a reply that starts no
    // upload is not a failure.
    m_app->m_nResult = 0;
    m_app->ReportUserLogs(u"bob", u"Kelmo Drive");
    const json requests = Requests();
    if (c.upload) {
      // The collection made before the PUT is the address up to its last slash:
      // "/quillet/logs/bob/logs_1.zip" gives "/quillet/logs/bob". The second GET confirms the
      // upload.
      EXPECT_EQ(Lines(requests), (std::vector<std::string>{"GET /api/SFOLogApi", "MKCOL /quillet/logs/bob",
                                                          "PUT /quillet/logs/bob/logs_1.zip",
                                                          "GET /api/LogUploadSuccessApi"}));
      EXPECT_EQ(requests[0]["query"], "username=bob");
    } else {
      EXPECT_EQ(Lines(requests), std::vector<std::string>{"GET /api/SFOLogApi"});
    }
    EXPECT_EQ(m_app->m_nResult, 0u);
  }
}

TEST_F(Notices, TheUploadCarriesTheStoresPairAndAnExistingCollectionDoesNotStopIt) {
  // Makes the collection ahead of the reporter, so that its own MKCOL meets an existing one.
  s_server->Raw({.method = "MKCOL",
                 .url = ReportOrigin() + "/quillet/dump",
                 .headers = {"Authorization: Basic " + tstest::Base64(std::string(kStoreUser) + ":" + kStorePassword)}});
  // Takes the request just made off the record while the collection stays, so the list below
  // begins with the reporter's MKCOL.
  s_server->Control("DELETE", "/control/report/uploads");
  testsupport::WriteFile(DataHome() + "/up.zip", "zip bytes");
  EXPECT_TRUE(m_app->OrbRUploadFile(Win(DataHome() + "/up.zip"), CString((ReportOrigin() + "/quillet/dump/up.zip").c_str())));
  const json requests = Requests(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["requestLine"], "MKCOL /quillet/dump HTTP/1.1");
  // 405 is WebDAV's answer for a collection that already exists; the PUT goes ahead in spite of
  // it.
  EXPECT_EQ(requests[0]["status"], 405);
  EXPECT_EQ(requests[1]["requestLine"], "PUT /quillet/dump/up.zip HTTP/1.1");
  EXPECT_EQ(requests[1]["bodyBase64"], tstest::Base64("zip bytes"));
  // Both requests carry the pair from the start, without a 401 first: the record holds just these
  // two.
  for (const json& r : requests)
    EXPECT_EQ(Header(r, "Authorization"), "Basic " + tstest::Base64("report-u1:pw-12345"));
  EXPECT_EQ(Header(requests[1], "Content-Type"), "application/octet-stream");
  EXPECT_EQ(Header(requests[1], "Content-Length"), "9");
}

TEST_F(Notices, ARefusedPutFailsWithItsStatus) {
  s_server->Control("POST", "/control/report/store", {{"user", kStoreUser}, {"password", "another"}});
  testsupport::WriteFile(DataHome() + "/up.zip", "zip bytes");
  EXPECT_FALSE(m_app->OrbRUploadFile(Win(DataHome() + "/up.zip"), CString((ReportOrigin() + "/quillet/d/up.zip").c_str())));
  EXPECT_EQ(LoggedLines("ERROR"), std::vector<std::string>{"[OrbRUploadFile] GetStatusCode (401)"});
}

TEST_F(Notices, AnUploadAddressOnAnotherHostIsNeverContacted) {
  const std::string port = std::to_string(s_server->ApiPort());
  // Each address departs from the store's in one respect: host, port, scheme, and last the store's
  // name and port placed before "@", where a URL holds user information, so that the host is the
  // name after it.
  for (const std::string& url : std::vector<std::string>{"https://www.elsewhere.localhost:" + port + "/quillet/x/logs.zip",
                                 "https://report.kelmo.localhost:1/quillet/x/logs.zip",
                                 "http://report.kelmo.localhost:" + port + "/quillet/x/logs.zip",
                                 "https://report.kelmo.localhost:" + port + "@www.elsewhere.localhost/quillet/x.zip"}) {
    SCOPED_TRACE(url);
    Notices::SetUp();
    SetNotice("SFOLogApi", 200, json{{"result", true}, {"url", url}}.dump());
    m_app->ReportUserLogs(u"bob", u"Kelmo Drive");
    EXPECT_EQ(Lines(Requests()), std::vector<std::string>{"GET /api/SFOLogApi"});
    EXPECT_EQ(m_app->m_nResult, 1u);
    EXPECT_EQ(LoggedLines("ERROR"), std::vector<std::string>{"[OrbRUploadFile] Not the report store: " + url});
  }
}

TEST_F(Notices, QueryValuesArePercentEncodedAndPlainOnesStayAsTheyAre) {
  // Fixed here because the address carries it; the version in the address comes from the set-up of
  // InProcessReporter.
  m_app->m_strOsVersion = u"WINDOWS_UNKNOWN_";
  // The file name is the first argument after the API's name but the last value in the query.
  EXPECT_EQ(m_app->BuildReportApiUrl(u"CoreDumpApi", u"KelmoDriveExplorer.exe", u"0x1f", u"full"),
            CString((ReportOrigin() + "/api/CoreDumpApi?offset=0x1f&osver=WINDOWS_UNKNOWN_&appver=3.4.5.6&type=full"
                                      "&filename=KelmoDriveExplorer.exe")
                        .c_str()));
  // The blank becomes %20 rather than "+", é takes two escapes for its two UTF-8 bytes, and "~"
  // stays as it is.
  EXPECT_EQ(m_app->BuildUserApiUrl(u"SFOLogApi", u"a&b=c d/\u00e9~"),
            CString((ReportOrigin() + "/api/SFOLogApi?username=a%26b%3Dc%20d%2F%C3%A9~").c_str()));
}

}  // namespace
}  // namespace reportertest
