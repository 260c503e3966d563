/*
 * Checks the JSON helpers and the DPI scale lookup. The JSON tests feed short texts to the parsers
 * and look at the value, the error text and the result. The DPI tests share a fixture that sends
 * log lines to g_lines through Capture, so they can check both the scale and the line logged about
 * it. Log settings and DPI source are process-wide, which is why the fixture sets them up before
 * each test and resets them afterwards.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <mutex>
#include <string>
#include <vector>

#include "OrbCommon/JsonUtil.h"
#include "OrbCommon/LegacyLog.h"
#include "Platform/Shell/Display.h"

using namespace OrbCommon;

namespace {

std::mutex g_linesLock;
std::vector<std::u16string> g_lines;
void Capture(LPCWSTR line) {
  std::lock_guard<std::mutex> guard(g_linesLock);
  g_lines.emplace_back(line);
}

// A parse failure is recorded with its text but does not stop the test, and the caller still gets
// a value back.
Json::Value Parse(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(ParseJson(text.data(), static_cast<int>(text.size()), &value, nullptr)) << text;
  return value;
}

TEST(JsonUtilTest, StringMemberOnlyForStringMembersOfObjects) {
  Json::Value object = Parse(R"({"name":"ann","count":5,"flag":true,"nested":{"a":"b"},"":"empty"})");
  // A missing key, a member of another type and a value that is no object all give the default. In
  // the last row the real key is "k", NUL, "x"; a comparison that stopped at the NUL would wrongly
  // find it under "k".
  struct Case {
    const char* json;
    const char* key;
    const char* expected;
  } cases[] = {
      {R"({"name":"ann","count":5})", "name", "ann"},
      {R"({"name":"ann","count":5})", "count", "dflt"},  // a number is not text
      {R"({"flag":true})", "flag", "dflt"},
      {R"({"nested":{"a":"b"}})", "nested", "dflt"},
      {R"({"name":"ann"})", "missing", "dflt"},
      {R"({"":"empty"})", "", "dflt"},  // an empty key is never looked up
      {R"(["name","ann"])", "name", "dflt"},  // an array, no exception
      {R"("name")", "name", "dflt"},
      {R"(12)", "name", "dflt"},
      {R"(null)", "name", "dflt"},
      {R"({"k\u0000x":"nul"})", "k", "dflt"},
  };
  for (const Case& c : cases) {
    Json::Value value = Parse(c.json);
    EXPECT_EQ(GetJsonStringMember(value, c.key, "dflt"), c.expected) << c.json << " / " << c.key;
  }
  EXPECT_EQ(GetJsonStringMember(object, std::string("name"), ""), "ann");
  // Keys with embedded NUL bytes match by their full bytes.
  Json::Value withNul;
  // The length is given because a string built from the bare literal would end at the NUL and hold
  // just "k".
  withNul[std::string("k\0x", 3)] = "nul";
  EXPECT_EQ(GetJsonStringMember(withNul, std::string("k\0x", 3), "dflt"), "nul");
}

TEST(JsonUtilTest, JsonToStringIsOneCompactLine) {
  Json::Value value(Json::objectValue);
  value["action"] = "open";
  // Indexing creates the missing members as null, and the first append turns the null into an
  // array.
  value["detail"]["items"].append(1);
  value["detail"]["items"].append("zwei");
  value["text"] = "\xec\x95\x88";  // UTF-8 as it is, not the library's default \u escapes
  CStringA text = JsonToString(value);
  EXPECT_STREQ(text.GetString(), "{\"action\":\"open\",\"detail\":{\"items\":[1,\"zwei\"]},\"text\":\"\xec\x95\x88\"}");

  Json::Value two(Json::objectValue);
  two["a"] = 1;
  two["b"] = "x";
  EXPECT_STREQ(JsonToString(two).GetString(), "{\"a\":1,\"b\":\"x\"}");
}

TEST(JsonUtilTest, ParseJsonReportsErrors) {
  Json::Value value;
  // Starts with text in it, so the empty result after a good parse shows that old errors are
  // cleared.
  CStringA errors("stale");
  const char text[] = "{\"a\":1}";
  EXPECT_TRUE(ParseJson(text, 7, &value, &errors));
  EXPECT_TRUE(errors.IsEmpty());
  EXPECT_EQ(value["a"].asInt(), 1);

  // The text breaks off where the value should start, so the parse has to fail and leave a
  // message.
  EXPECT_FALSE(ParseJson("{\"a\":", 5, &value, &errors));
  EXPECT_FALSE(errors.IsEmpty());
  // Only length bytes are read.
  EXPECT_TRUE(ParseJson("[1]garbage", 3, &value, nullptr));
  EXPECT_TRUE(value.isArray());
  // A bare string is a JSON text for the parser itself.
  EXPECT_TRUE(ParseJson("\"hi\"", 4, &value, nullptr));
  EXPECT_EQ(value.asString(), "hi");
}

TEST(JsonUtilTest, ParseJsonStringTrimsAndWantsObjectOrArray) {
  Json::Value value;
  CStringA text(" \n{\"a\":\"b\"}\r\n ");
  CStringA errors;
  // The string is changed in place: the check below finds it without its outer blanks and line
  // ends.
  EXPECT_TRUE(ParseJsonString(text, &value, &errors));
  EXPECT_STREQ(text.GetString(), "{\"a\":\"b\"}");
  EXPECT_EQ(value["a"].asString(), "b");

  // Blank text and bare values are refused. "hi" in quotes is accepted by ParseJson itself, so the
  // demand for an object or array is an extra rule of ParseJsonString.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"[1,2]", true}, {"\t[ ]\t", true}, {"", false},       {" \r\n ", false},
               {"\"hi\"", false}, {"12", false},   {"true", false}, {"{\"a\":", false}};
  for (const Case& c : cases) {
    CStringA t(c.text);
    EXPECT_EQ(ParseJsonString(t, &value, nullptr), c.ok) << c.text;
  }
}

class DpiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_logOutputFlags = kLogToDebugger;
    g_enabledLogTags = {u"Info", u"Error"};
    Detail::g_logDebugOutput = &Capture;
    g_lines.clear();
  }
  // Without this reset, the tags, the output hook and the fake DPI source would carry over into
  // whichever test runs next.
  void TearDown() override {
    Platform::SetSystemDpiSource(nullptr);
    g_logOutputFlags = 0;
    g_enabledLogTags.clear();
    Detail::g_logDebugOutput = nullptr;
  }
  // Searches for a part of the line, because a full line also carries the time and the thread
  // number, which a test cannot predict.
  static bool Logged(const std::u16string& part) {
    for (const auto& line : g_lines)
      if (line.find(part) != std::u16string::npos) return true;
    return false;
  }
};

TEST_F(DpiTest, ScaleFromTheSystemDpi) {
  // Windows counts 96 DPI as a scale of 1, so 144 gives 144 / 96 = 1.5. The default of 1.0 must
  // not be used here.
  Platform::SetSystemDpiSource([]() -> std::optional<UINT> { return 144; });
  EXPECT_FLOAT_EQ(GetDpiScale(1.0f), 1.5f);
  EXPECT_TRUE(Logged(u"[Info] GetDpiForSystem returns dpi: 144, scale: 1.500000"));
}

TEST_F(DpiTest, DefaultWhenTheSystemCannotTell) {
  // No source is set at this point. Further down a source is set but returns no value, and both
  // cases must end in the caller's default.
  EXPECT_FLOAT_EQ(GetDpiScale(1.25f), 1.25f);
  EXPECT_TRUE(Logged(u"[Error] GetDpiForSystem is unavailable, use default scale: 1.250000"));
  Platform::SetSystemDpiSource([]() -> std::optional<UINT> { return std::nullopt; });
  EXPECT_FLOAT_EQ(GetDpiScale(2.0f), 2.0f);
}

}  // namespace
