/*
 * Builds the JSON body that describes the client and prepares the connection that posts it,
 * turning UTF-16 texts into UTF-8 on the way.
 */
#include "loginsdk/ClientRecord.h"

#include "loginsdk/DeviceIdentity.h"
#include "loginsdk/HTTPConnection.h"
#include "loginsdk/SdkConfiguration.h"
#include "loginsdk/TextUtil.h"

namespace LoginSDK {

Json::Value ClientRecordBody(const std::string& appType) {
  std::string build;
  // Also fills build, so it has to run before modelName is set below.
  const std::string osVersion = GetOsVersion(build);
  Json::Value body(Json::objectValue);
  body["appType"] = appType;
  body["appVersion"] = Utf16ToUtf8(SdkConfiguration::GetInstance().Snapshot().AppVersion);
  body["modelName"] = build;
  body["os"] = "Windows";
  body["osVersion"] = osVersion;
  return body;
}

void PrepareRecordPost(HTTPClient::HTTPConnection& connection, const std::u16string& cookie) {
  connection.AddHeader("Content-Type", "application/json");
  connection.AddHeader("charsets", "utf-8");
  connection.SetCookie(Utf16ToUtf8(cookie));
}

}  // namespace LoginSDK
