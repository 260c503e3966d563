// The push messages: an update notice or a drive message, parsed from the
// topic and the UTF-8 JSON payload the broker delivered.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The topic text that marks an update-notice topic, anywhere in the topic.
inline constexpr char kUpdateNoticeTopicPrefix[] = "zephane.win.did.";

class OrbMqttBaseMsg {
 public:
  virtual ~OrbMqttBaseMsg() = default;

  std::u16string topic;
};

// An update notice; its payload only has to be JSON.
class OrbMqttUpdateMsg : public OrbMqttBaseMsg {};

// The optional detail block of a drive message.
struct Detail {
  std::u16string userName;
  std::u16string actionName;
  std::u16string resourceName;
  std::u16string targetSrc;
  std::u16string targetDst;
  std::u16string autoLogin;
  std::u16string kickoutReason;
};

class OrbMqttMessage : public OrbMqttBaseMsg {
 public:
  std::u16string action;
  std::u16string ownerId;
  std::vector<std::u16string> targets;
  std::vector<std::u16string> targetPaths;
  std::vector<std::u16string> targetIds;
  std::u16string clientKey;
  std::u16string data;
  std::int32_t resourceLocation = -1;
  std::shared_ptr<Detail> detail;
};

// Whether the topic carries update notices.
bool IsUpdateNoticeTopic(std::string_view topic);

// Makes the message the topic calls for, sets its topic and fills it from the
// body; message holds it whatever the result, but is only to be used on true.
bool ParseMqttMessage(std::string_view topic, std::string_view body, std::shared_ptr<OrbMqttBaseMsg>& message);
bool ParseMqttDriveMessage(std::string_view body, OrbMqttMessage& message);
bool ParseMqttUpdateMsg(std::string_view body, OrbMqttUpdateMsg& message);
