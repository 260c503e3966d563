// The usage statistics sent to the stats host.
#include "loginsdk/ClientRecord.h"
#include "loginsdk/HTTPConnection.h"
#include "webview/JsonText.h"
#include "loginsdk/LoginApiClient.h"
#include "loginsdk/SdkConfiguration.h"
#include "loginsdk/TextUtil.h"
#include "loginsdk/UtilFormat.h"

namespace LoginSDK {

using HTTPClient::HTTPResponse;

// Posts one usage record and maps the answer to a result. Success is status 200 here, not 204 as
// for the access log.
int LoginApiClient::SendStatistisInfo(const std::u16string& cookie) {
  SdkConfiguration& config = SdkConfiguration::GetInstance();
  auto connection = OpenConnection(config.GetStatsHost());
  if (!connection) {
    PostNotice(2, 5, std::string("send statistics info meet net error"));
    return 1;
  }
  const std::string appType = config.GetStatisticsAppType();
  Json::Value body = ClientRecordBody(appType);
  // Appending to a member that does not exist yet makes jsoncpp create the array, so the type is
  // sent as a list even when it is the only one.
  body["installedAppTypes"].append(appType);
  body["machineId"] = config.GetMachineId();
  const std::string requestBody = WriteCompactJson(body);
  PrepareRecordPost(*connection, cookie);
  const std::string path = "v2/statistics/app/history";
  HTTPResponse r = connection->Post(path, requestBody);
  // This covers the first response only. If the repeat below ends in code 7, the method returns 2
  // rather than 1.
  if (!JudgeTransport(r.code, 2, "SendStatistisInfo")) return 1;
  r = RetryOn28Or500(
      r, [&] { return connection->Post(path, requestBody); },
      FormatA("Retry send statistics info because error code(%d) ", r.code), "send statistics info succeed after retry!",
      "send statistics info fail after retry!", 200);
  // 400 has its own result so that the caller can tell a rejected record from other failures.
  if (r.code == 400) {
    PostNotice(2, 0, FormatA("Statistics API AUTH fail[%s(%d)]\n%s", r.body.c_str(), 400, requestBody.c_str()));
    return 3;
  }
  if (r.code != 200) {
    PostNotice(2, 0, FormatA("Statistics API Fail[%s(%d)]\n%s", r.body.c_str(), r.code, requestBody.c_str()));
    return 2;
  }
  PostNotice(1, 0, std::string("Statistics API Send Succeed"));
  return 0;
}

}  // namespace LoginSDK
