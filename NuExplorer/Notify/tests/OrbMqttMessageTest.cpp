/*
 * Checks how a pushed topic and its JSON body become a message object. The topic alone picks the
 * type, an update notice or a drive message, and the return value tells whether the body was
 * accepted. Drive messages go through ParseDrive, which uses a fixed topic and checks the type, so
 * the tests after the first look only at fields, defaults and refusals. The last two tests also
 * read the log lines of the drive parser, which LegacyLogCapture collects until they are taken.
 */
#include "NuExplorer/Notify/OrbMqttMessage.h"

#include <gtest/gtest.h>

#include "OrbCommon/tests/LegacyLogCapture.h"

namespace {

using Texts = std::vector<std::u16string>;

// The topic "1234" is not that of an update notice, so a drive message must come back, even for a
// body that is refused. The checks don't stop the test, since a gtest ASSERT can't be used in a
// function that returns a value; callers assert on the pointer themselves.
std::shared_ptr<OrbMqttMessage> ParseDrive(std::string_view body, bool expected = true) {
  std::shared_ptr<OrbMqttBaseMsg> message;
  EXPECT_EQ(ParseMqttMessage("1234", body, message), expected) << body;
  auto drive = std::dynamic_pointer_cast<OrbMqttMessage>(message);
  EXPECT_NE(drive, nullptr);
  return drive;
}

TEST(ParseMqttMessageTest, TheTopicChoosesTheKindOfMessage) {
  struct Case {
    const char* topic;
    const char* body;
    // True expects an OrbMqttUpdateMsg, false an OrbMqttMessage. The marker may stand inside a
    // longer topic, as the "prefix/" case shows.
    bool update;
    bool result;
  } cases[] = {
      {"zephane.win.did.D42", "{}", true, true},
      {"prefix/zephane.win.did.D42", "{}", true, true},
      {"zephane.win.did.D42", "[1,2]", true, true},  // any JSON will do for a notice
      {"zephane.win.did.D42", "not json", true, false},
      {"zephane.win.did.D42", "", true, false},
      {"Zephane.win.did.D42", "{}", false, true},  // case-sensitive
      {"sharedFolder_77", "{}", false, true},
      {"", "{}", false, true},
  };
  for (const Case& c : cases) {
    std::shared_ptr<OrbMqttBaseMsg> message;
    EXPECT_EQ(ParseMqttMessage(c.topic, c.body, message), c.result) << c.topic << " " << c.body;
    // A refused body still leaves an object of the kind its topic chose, with the topic filled in.
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->topic, std::u16string(c.topic, c.topic + strlen(c.topic)));
    EXPECT_EQ(dynamic_cast<OrbMqttUpdateMsg*>(message.get()) != nullptr, c.update) << c.topic;
    EXPECT_EQ(dynamic_cast<OrbMqttMessage*>(message.get()) != nullptr, !c.update) << c.topic;
  }
}

TEST(ParseMqttMessageTest, ADriveMessageTakesEveryKeyOfItsType) {
  auto message = ParseDrive(R"({
      "action": "ADDON_NOTI_resource_sync", "ownerId": "u77", "data": "d\u00e9",
      "target": ["a", 2, true, null, 1.5, false], "targetPath": ["/My Drive/a.txt", "/f/"],
      "targetId": ["1234", 5678], "clientKey": "CK-1", "resourceLocation": "7",
      "detail": {"userName": "Ann", "actionName": "rename", "resourceName": "a.txt", "targetSrc": "/x",
                 "targetDst": "/y", "auto-login": "on", "kickoutReason": "KICKOUT_BY_USER",
                 "targetParent": "/ignored", "autoLogin": "not-this-key"}
    } trailing text is ignored)");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->action, u"ADDON_NOTI_resource_sync");
  EXPECT_EQ(message->ownerId, u"u77");
  EXPECT_EQ(message->data, u"d\u00e9");
  // Numbers and booleans in a list become their text. A null becomes an empty string instead of
  // dropping out, so the six elements keep their places.
  EXPECT_EQ(message->targets, (Texts{u"a", u"2", u"true", u"", u"1.5", u"false"}));
  EXPECT_EQ(message->targetPaths, (Texts{u"/My Drive/a.txt", u"/f/"}));
  EXPECT_EQ(message->targetIds, (Texts{u"1234", u"5678"}));
  EXPECT_EQ(message->clientKey, u"CK-1");
  EXPECT_EQ(message->resourceLocation, 7);
  ASSERT_NE(message->detail, nullptr);
  EXPECT_EQ(message->detail->userName, u"Ann");
  EXPECT_EQ(message->detail->actionName, u"rename");
  EXPECT_EQ(message->detail->resourceName, u"a.txt");
  EXPECT_EQ(message->detail->targetSrc, u"/x");
  EXPECT_EQ(message->detail->targetDst, u"/y");
  // The field is read from the key "auto-login". The "autoLogin" key comes later in the body and
  // must not overwrite it.
  EXPECT_EQ(message->detail->autoLogin, u"on");
  EXPECT_EQ(message->detail->kickoutReason, u"KICKOUT_BY_USER");
}

TEST(ParseMqttMessageTest, ValuesOfAnotherTypeAreSkippedOneByOne) {
  struct Case {
    const char* body;
    // Stays -1 unless the value is a string. A string is read up to the first character that
    // doesn't fit: "-12abc" gives -12, "x" gives 0, and "99999999999" stops at the largest 32-bit
    // value.
    std::int32_t resourceLocation;
    bool hasDetail;
    std::u16string action;
  } cases[] = {
      {R"({"resourceLocation": 7})", -1, false, u""},
      {R"({"resourceLocation": "-12abc"})", -12, false, u""},
      {R"({"resourceLocation": "x"})", 0, false, u""},
      {R"({"resourceLocation": " +12"})", 12, false, u""},
      {R"({"resourceLocation": "99999999999"})", 2147483647, false, u""},
      {R"({"action": 3, "detail": null})", -1, false, u""},
      {R"({"action": "ADDON_NOTI_kickout", "detail": {}})", -1, true, u"ADDON_NOTI_kickout"},
      {R"({"target": "a", "targetId": {}, "detail": {"userName": 1}})", -1, true, u""},
      {"null", -1, false, u""},
      {"// a comment\n{}", -1, false, u""},
  };
  for (const auto& c : cases) {
    auto message = ParseDrive(c.body);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->resourceLocation, c.resourceLocation) << c.body;
    EXPECT_EQ(message->detail != nullptr, c.hasDetail) << c.body;
    EXPECT_EQ(message->action, c.action) << c.body;
    // A "target" that is a plain string and a "targetId" that is an object leave their lists empty
    // without failing the message.
    EXPECT_TRUE(message->targets.empty() && message->targetIds.empty()) << c.body;
    if (message->detail) EXPECT_EQ(message->detail->userName, u"") << c.body;
  }
}

// A wrong type is not skipped everywhere: a detail that is neither an object nor null, or an array
// or object inside a list, refuses the whole message.
TEST(ParseMqttMessageTest, MalformedDriveMessagesAreRefusedAndLogged) {
  LegacyLogCapture log({u"ParseMqttDriveMessage"});
  struct Case {
    const char* body;
    const char16_t* logged;
  } cases[] = {
      {"", u"msgBody is empty"},
      {"[1]", u"Parse mqtt msg failed"},
      {"\"text\"", u"Parse mqtt msg failed"},
      {R"({"detail": [1]})", u"Parse mqtt msg failed"},
      {R"({"detail": "x"})", u"Parse mqtt msg failed"},
      {R"({"target": ["a", ["b"]]})", u"Parse mqtt msg failed"},
      {R"({"targetPath": [{"p": 1}]})", u"Parse mqtt msg failed"},
      {R"({"action": )", u"Parse mqtt msg failed"},
  };
  for (const auto& c : cases) {
    // Drops what earlier cases logged, so the last line below belongs to this body.
    LegacyLogCapture::Take();
    ParseDrive(c.body, false);
    auto lines = LegacyLogCapture::Take();
    ASSERT_FALSE(lines.empty()) << c.body;
    // Only the last line is compared, because the trace of the message can stand before the error.
    EXPECT_EQ(lines.back().message, c.logged) << c.body;
  }
}

TEST(ParseMqttMessageTest, TheWholeMessageIsTracedBeforeParsing) {
  LegacyLogCapture log({u"ParseMqttDriveMessage"});
  ParseDrive(R"({"action":"x"})");
  auto lines = LegacyLogCapture::Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, u"MQTTNOTI=topic:1234  message:{\"action\":\"x\"}\n");
}

}  // namespace
