// What the access log and the statistics share: the JSON body with the
// client's type, version and operating system, posted with its cookie.
#pragma once

#include <json/value.h>

#include <string>

namespace HTTPClient {
class HTTPConnection;
}

namespace LoginSDK {

// "appType", "appVersion", "modelName", "os" and "osVersion".
Json::Value ClientRecordBody(const std::string& appType);
// The JSON headers and the cookie of a record's POST.
void PrepareRecordPost(HTTPClient::HTTPConnection& connection, const std::u16string& cookie);

}  // namespace LoginSDK
