// The request dispatch and the minifilter list: reply texts byte for byte.
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "Platform/Filter/FltUser.h"
#include "commonservice/RequestDispatch.h"
#include "testsupport/TempDir.h"

namespace {

// Passes raw payloads to the dispatch and compares the whole reply as text, so member order,
// spacing and escaping all count. The fixture writes a small module list in the format of
// /proc/modules and points the platform layer at it; the names that open its lines come back as
// the filters. Tests replace that file or its path to reach the other outcomes. The one registry
// request here is refused by its path, so these tests need no root.
std::string Ask(const std::string& payload) {
  return CommonServiceReplyText(std::span<const BYTE>(reinterpret_cast<const BYTE*>(payload.data()), payload.size()));
}

class RequestDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::WriteFile(m_modules, "a 16384 0 - Live 0x0000000000000000\n"
                                                  "b 4096 1 a, Live 0x0000000000000000 (OE)\n"));
    Platform::SetModulesFile(m_modules);
  }
  void TearDown() override { Platform::SetModulesFile(""); }

  testsupport::TempDir m_dir{"kd-cs-dispatch"};
  // Built from m_dir, which must therefore stay declared before it.
  std::string m_modules = m_dir.File("modules");
};

TEST_F(RequestDispatchTest, RepliesByRequest) {
  // responseData is JSON text inside a JSON string, hence the escaped quotes. The inner list has a
  // space after its comma, the outer object has none.
  const std::string filters = R"({"errorMsg":"","protocolType":1,"responseData":"{\"filters\":[\"a\", \"b\"]}","status":0})";
  // The payload is a std::string so that an added NUL and what follows it are kept. Fractions are
  // cut off: 7.9 is handled as 7 and 3.9 as 3. A boolean is an error for protocolType.
  struct Case {
    std::string payload;
    std::string reply;
  } cases[] = {
      {std::string(R"({"protocolType":7})") + '\0', filters},
      // The text ends at the first NUL; members other than protocolType are not read.
      {std::string(R"({"protocolType":7,"method":"x"})") + '\0' + "garbage", filters},
      {R"({"protocolType":7.9})", filters},
      {R"({"protocolType":5})", R"({"errorMsg":"","protocolType":1,"responseData":"","status":18001})"},
      {R"({"protocolType":true})",
       R"({"errorMsg":"[json.exception.type_error.302] type must be number, but is boolean","protocolType":1,"responseData":"","status":18001})"},
      {R"({"method":1})",
       R"({"errorMsg":"[json.exception.out_of_range.403] key 'protocolType' not found","protocolType":1,"responseData":"","status":18001})"},
      {"not json",
       R"({"errorMsg":"[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing value - invalid literal; last read: 'no'","protocolType":1,"responseData":"","status":18001})"},
      {"", R"({"errorMsg":"[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal","protocolType":1,"responseData":"","status":18001})"},
      // 3.9 is a registry request: refused for the current user's hive.
      {R"({"protocolType":3.9,"method":1,"hkey":-2147483647,"subKey":"S","keyName":"v","stringValue":"","dwValue":0})",
       R"x({"errorMsg":"This registry path cannot be modified: HKEY_CURRENT_USER (S)","protocolType":1,"responseData":"","status":5})x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(Ask(c.payload), c.reply);
  }
}

TEST_F(RequestDispatchTest, FilterListsByModuleFile) {
  // Names between these two parts are escaped twice, once for each JSON level: a quote becomes
  // \\\" and a backslash \\\\.
  const std::string ok = R"({"errorMsg":"","protocolType":1,"responseData":")";
  const std::string end = R"(","status":0})";
  // In the case of the long name, 600 UTF-16 characters take 1200 bytes. The reply still has
  // status 0, and "last" is missing from it. Only a failure of the first call is reported as an
  // error.
  struct Case {
    std::string modules;
    std::string reply;
  } cases[] = {
      {"solo 1 0 - Live 0x0\n", ok + R"({\"filters\":[\"solo\"]})" + end},
      // Names are JSON strings.
      {"solo 1 0 - Live 0x0\nq\"u\\ote 1 0 - Live 0x0\n", ok + R"({\"filters\":[\"solo\", \"q\\\"u\\\\ote\"]})" + end},
      // A name too long for the 1024-byte record ends the list with what came before.
      {"first 1 0 - Live 0x0\n" + std::string(600, 'x') + " 1 0 - Live 0x0\nlast 1 0 - Live 0x0\n",
       ok + R"({\"filters\":[\"first\"]})" + end},
      // Nothing to list: the first call fails with HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS).
      {"", R"({"errorMsg":"FilterFindFirst failed","protocolType":1,"responseData":"","status":-2147024637})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modules);
    // The path set by SetUp stays the same, so each request must read the file anew.
    ASSERT_TRUE(testsupport::WriteFile(m_modules, c.modules));
    EXPECT_EQ(Ask(R"({"protocolType":7})"), c.reply);
  }
}

TEST_F(RequestDispatchTest, UnreadableModuleListFailsTheFirstCall) {
  // The text is the same as for an empty list; only the status differs, 0x80070002 here against
  // 0x80070103 there.
  Platform::SetModulesFile(m_dir.File("missing"));
  // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), as a signed number.
  EXPECT_EQ(Ask(R"({"protocolType":7})"),
            R"({"errorMsg":"FilterFindFirst failed","protocolType":1,"responseData":"","status":-2147024894})");
}

}  // namespace
