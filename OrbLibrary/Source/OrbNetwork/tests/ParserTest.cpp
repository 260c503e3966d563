// The response parser fed directly through the session's receive buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "OrbNetwork/HTTPSession.h"

using namespace OrbNetwork;

namespace {

struct Parsed {
  DWORD error = 0;
  std::unique_ptr<CHTTPSession> session;
  std::unique_ptr<CHTTPSessionResult> result;
  std::string Body() const { return std::string(result->m_pBody ? result->m_pBody : "", result->m_llBodyLength); }
};

// Feeds `bytes` in the given pieces (piece lengths; the rest in one), then,
// when `close` is set, ends the connection.
Parsed Feed(const std::string& bytes, std::vector<size_t> cuts, bool close = false, const char* method = "GET") {
  Parsed p;
  p.session = std::make_unique<CHTTPSession>(1);
  p.result = std::make_unique<CHTTPSessionResult>();
  p.session->m_strMethod = method;
  p.session->m_pResult = p.result.get();
  p.result->ResetResult();
  size_t at = 0;
  cuts.push_back(bytes.size());
  for (size_t cut : cuts) {
    if (cut <= at) continue;
    std::memcpy(p.session->m_receiveBuffer + p.session->m_dwReceived, bytes.data() + at, cut - at);
    p.session->m_dwReceived += static_cast<DWORD>(cut - at);
    at = cut;
    p.error = p.session->OnRecv();
    if (p.error) return p;
  }
  if (close) p.error = p.session->OnClose();
  return p;
}

struct Framing {
  const char* name;
  std::string response;
  bool untilClose;
};

std::vector<Framing> Framings() {
  return {
      {"ContentLength", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world", false},
      {"Chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", false},
      {"ChunkedWithExtensionsAndTrailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n"
       "5;name=\"a long extension value\"\r\nhello\r\n1;x\r\n \r\n00005\r\nworld\r\n"
       "0;final=1\r\nExpires: never\r\nX-Checksum: 42\r\n\r\n",
       false},
      {"UntilClose", "HTTP/1.1 200 OK\r\nServer: t\r\n\r\nhello world", true},
      // Interim answers are skipped; the final one is the response.
      {"AfterInterimResponses",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world",
       false},
  };
}

}  // namespace

TEST(ResponseParser, EveryFramingAtEverySplit) {
  for (const Framing& f : Framings()) {
    SCOPED_TRACE(f.name);
    for (size_t k = 0; k < f.response.size(); ++k) {
      Parsed p = Feed(f.response, {k}, f.untilClose);
      ASSERT_EQ(p.error, 0u) << "split " << k;
      EXPECT_EQ(p.result->m_dwStatus, 200u);
      EXPECT_EQ(std::string(p.result->m_strHeaders.GetString()).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
      EXPECT_TRUE(p.result->m_bCompleted) << "split " << k;
      EXPECT_EQ(p.Body(), "hello world") << "split " << k;
      EXPECT_EQ(p.session->m_lRequestState, REQUEST_COMPLETE);
      EXPECT_EQ(p.session->m_dwReceived, 0u);
    }
    // One byte per receive.
    std::vector<size_t> bytewise;
    for (size_t k = 1; k < f.response.size(); ++k) bytewise.push_back(k);
    Parsed p = Feed(f.response, bytewise, f.untilClose);
    ASSERT_EQ(p.error, 0u);
    EXPECT_EQ(p.Body(), "hello world");
    // Bytes after a complete response are refused.
    if (!f.untilClose) {
      std::memcpy(p.session->m_receiveBuffer, "X", 1);
      p.session->m_dwReceived = 1;
      EXPECT_EQ(p.session->OnRecv(), ERROR_NETWORK_RESPONSE_COMPLETED);
    }
  }
}

TEST(ResponseParser, HeaderRules) {
  struct Case {
    const char* name;
    std::string response;
    DWORD status;
    std::string body;
    DWORD keepAliveTimeout;
    DWORD keepAliveMax;
    std::string location;
  };
  const Case cases[] = {
      {"StatusFromStatusLineOnly",
       "HTTP/1.1 201 Created\r\nX-Upstream: HTTP/1.1 500 Internal\r\nContent-Length: 2\r\n\r\nok", 201, "ok", 60,
       0x7FFFFFFF, ""},
      {"ChunkedIsATokenNotASubstring",
       "HTTP/1.1 200 OK\r\nX-Note: not chunked at all\r\nContent-Length: 3\r\n\r\nabc", 200, "abc", 60, 0x7FFFFFFF,
       ""},
      {"CloseIsATokenNotASubstring",
       "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nX-Info: close\r\nContent-Length: 1\r\n\r\nz", 200, "z", 60,
       0x7FFFFFFF, ""},
      {"ConnectionCloseAnyCase", "HTTP/1.1 200 OK\r\nconnection: CLOSE\r\nContent-Length: 1\r\n\r\nz", 200, "z", 0, 0,
       ""},
      {"KeepAliveTerms", "HTTP/1.1 200 OK\r\nKeep-Alive: timeout=5, max=100\r\nContent-Length: 0\r\n\r\n", 200, "", 5,
       100, ""},
      {"RedirectLocationTrimmed", "HTTP/1.1 302 Found\r\nLocation:   http://b/x \t\r\n\r\n", 302, "", 60, 0x7FFFFFFF,
       "http://b/x"},
      {"PermanentRedirect308IsARedirect",
       "HTTP/1.1 308 Permanent Redirect\r\nLocation: http://b/\r\nContent-Length: 0\r\n\r\n", 308, "", 60,
       0x7FFFFFFF, "http://b/"},
      {"Redirect308WithoutLength", "HTTP/1.1 308 Permanent Redirect\r\nLocation: /x\r\n\r\n", 308, "", 60,
       0x7FFFFFFF, "/x"},
      // Answers that end with their head whatever their headers say.
      {"NotModifiedWithoutLength", "HTTP/1.1 304 Not Modified\r\nETag: \"1\"\r\n\r\n", 304, "", 60, 0x7FFFFFFF,
       ""},
      {"NotModifiedWithLength", "HTTP/1.1 304 Not Modified\r\nContent-Length: 99\r\n\r\n", 304, "", 60,
       0x7FFFFFFF, ""},
      {"NoContentChunked", "HTTP/1.1 204 No Content\r\nTransfer-Encoding: chunked\r\n\r\n", 204, "", 60,
       0x7FFFFFFF, ""},
      {"NoContent", "HTTP/1.1 204 No Content\r\n\r\n", 204, "", 60, 0x7FFFFFFF, ""},
      // Repeated headers: a token counts in any of them, a value is the first's.
      {"CloseInALaterConnectionHeader",
       "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nConnection: upgrade, close\r\nContent-Length: 1\r\n\r\nz", 200,
       "z", 0, 0, ""},
      {"FirstContentLengthCounts", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\ncontent-length: 5\r\n\r\nok", 200,
       "ok", 60, 0x7FFFFFFF, ""},
      {"FirstKeepAliveAndLocationCount",
       "HTTP/1.1 301 Moved\r\nKeep-Alive: timeout=7\r\nLocation: /a\r\nKeep-Alive: timeout=9, max=1\r\n"
       "Location: /b\r\nContent-Length: 0\r\n\r\n",
       301, "", 7, 0x7FFFFFFF, "/a"},
      {"ChunkedInALaterTransferEncoding",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n", 200,
       "hi", 60, 0x7FFFFFFF, ""},
      // Blanks around names, keys and values; a line without a colon is passed by.
      {"BlanksAroundTerms",
       "HTTP/1.1 200 OK\r\nnot a header\r\n Keep-Alive :\t max = 3 ,timeout=4\t\r\nContent-Length:\t 1 \r\n\r\nz",
       200, "z", 4, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p = Feed(c.response, {});
    ASSERT_EQ(p.error, 0u);
    EXPECT_TRUE(p.result->m_bCompleted);
    EXPECT_EQ(p.result->m_dwStatus, c.status);
    EXPECT_EQ(p.Body(), c.body);
    EXPECT_EQ(p.session->m_dwKeepAliveTimeout, c.keepAliveTimeout);
    EXPECT_EQ(p.session->m_dwKeepAliveMax, c.keepAliveMax);
    EXPECT_EQ(std::string(p.result->m_strLocation.GetString()), c.location);
    std::string head = c.response.substr(0, c.response.find("\r\n\r\n") + 2);
    EXPECT_EQ(std::string(p.result->m_strHeaders.GetString()), head);
  }
}

// A result kept from one response to the next (as callers keep theirs)
// holds the second's header block alone, a shorter one included.
TEST(ResponseParser, KeptResultHoldsTheLatestHead) {
  const std::string longer = "HTTP/1.1 200 OK\r\nX-Padding: " + std::string(200, 'p') + "\r\nContent-Length: 1\r\n\r\na";
  const std::string shorter = "HTTP/1.1 404 Not Found\r\nContent-Length: 1\r\n\r\nb";
  CHTTPSessionResult result;
  for (const std::string* response : {&longer, &shorter}) {
    CHTTPSession session(1);
    session.m_strMethod = "GET";
    session.m_pResult = &result;
    result.ResetResult();
    std::memcpy(session.m_receiveBuffer, response->data(), response->size());
    session.m_dwReceived = static_cast<DWORD>(response->size());
    ASSERT_EQ(session.OnRecv(), 0u);
    EXPECT_TRUE(result.m_bCompleted);
    EXPECT_EQ(std::string(result.m_strHeaders.GetString(), static_cast<size_t>(result.m_strHeaders.GetLength())),
              response->substr(0, response->find("\r\n\r\n") + 2));
  }
  EXPECT_EQ(result.m_dwStatus, 404u);
}

TEST(ResponseParser, HeadIgnoresDeclaredLength) {
  Parsed p = Feed("HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n", {}, false, "HEAD");
  EXPECT_EQ(p.error, 0u);
  EXPECT_TRUE(p.result->m_bCompleted);
  EXPECT_EQ(p.result->m_llBodyLength, 0);
}

TEST(ResponseParser, MalformedResponsesFailWithTheirFlag) {
  struct Case {
    const char* name;
    std::string response;
    DWORD error;
  };
  const Case cases[] = {
      {"NoStatusLine", "Server: x\r\nHTTP/1.1 200 OK\r\n\r\n", ERROR_NETWORK_HEADER_NO_HTTP},
      {"HeaderTooLong", "HTTP/1.1 200 OK\r\nX: " + std::string(9000, 'a'), ERROR_NETWORK_HEADER_SIZE_OVER},
      {"ChunkSizeOfNineDigits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n000000001\r\nx\r\n0\r\n\r\n",
       ERROR_NETWORK_CHUNK_SIZE},
      {"ChunkDataWithoutBreak", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXY",
       ERROR_NETWORK_CHUNK_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Feed(c.response, {}).error, c.error);
  }
}

TEST(ResponseParser, ConnectionEndBeforeTheEndIsAbnormal) {
  Parsed p = Feed("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf", {}, true);
  EXPECT_EQ(p.error, ERROR_NETWORK_ABNORMAL_CLOSE);
  EXPECT_EQ(p.result->m_dwStatus, 200u);
  EXPECT_FALSE(p.result->m_bCompleted);
}

TEST(ResponseParser, MemoryBodiesStayInsideTheirLimits) {
  std::string big = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'b');
  // Past the maximum body size: stopped, length 0.
  {
    CHTTPSession s(1);
    CHTTPSessionResult r;
    r.m_llMaxBodySize = 4096;
    r.ResetResult();
    s.m_pResult = &r;
    std::memcpy(s.m_receiveBuffer, big.data(), big.size());
    s.m_dwReceived = static_cast<DWORD>(big.size());
    EXPECT_EQ(s.OnRecv(), ERROR_NETWORK_BODY_STORE);
    EXPECT_EQ(r.m_llBodyLength, 0);
  }
  // A caller's buffer is never written past its end, whatever the maximum.
  {
    std::vector<char> buffer(1024 + 16, '#');
    CHTTPSession s(1);
    CHTTPSessionResult r;
    r.m_pBody = buffer.data();
    r.m_llCapacity = 1024;
    r.m_bCallerBuffer = TRUE;
    r.ResetResult();
    s.m_pResult = &r;
    std::memcpy(s.m_receiveBuffer, big.data(), big.size());
    s.m_dwReceived = static_cast<DWORD>(big.size());
    EXPECT_EQ(s.OnRecv(), ERROR_NETWORK_BODY_STORE);
    EXPECT_EQ(r.m_pBody, buffer.data());
    EXPECT_EQ(std::string(buffer.data() + 1024, 16), std::string(16, '#'));
    r.m_pBody = nullptr;
  }
  // A body of exactly the capacity fits without a terminating zero.
  {
    std::vector<char> buffer(8, '#');
    CHTTPSession s(1);
    CHTTPSessionResult r;
    r.m_pBody = buffer.data();
    r.m_llCapacity = 4;
    r.m_bCallerBuffer = TRUE;
    r.ResetResult();
    s.m_pResult = &r;
    std::string exact = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd";
    std::memcpy(s.m_receiveBuffer, exact.data(), exact.size());
    s.m_dwReceived = static_cast<DWORD>(exact.size());
    EXPECT_EQ(s.OnRecv(), 0u);
    EXPECT_EQ(std::string(buffer.data(), 8), "abcd####");
    r.m_pBody = nullptr;
  }
}
