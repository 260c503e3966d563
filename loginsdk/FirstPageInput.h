// What the first login page makes of its script's login click and of the
// domain check's reply: the account it takes, the acknowledgement it sends
// back, and where the login goes on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Json {
class Value;
}

namespace LoginSDK {

struct LoginClickInput {
  bool departmentMissing = false;  // a department login without a department
  std::u16string account;
  std::u16string countryCode;
  int32_t loginType = 0;  // 1 for a phone number sent with a country code
  std::optional<bool> keepLogin;
  std::optional<int32_t> tabMode;  // only where ServiceName is 4
};

// The "data" member of a "loginClick" message: the e-mail or phone pair, or
// the department pair.
LoginClickInput ReadLoginClick(const Json::Value& data, int32_t serviceName);

// {"data":"{\"error\":true}\n","type":"loginClickAck"} and a line feed.
std::u16string BuildLoginClickAck();

struct PageReport {
  int32_t state;
  int32_t type;
  std::u16string text;
};

struct DomainCheckDecision {
  enum class Next { None, ExternalBrowser, LoginPage };
  std::vector<PageReport> reports;
  Next next = Next::None;
};

// The reports (texts unmasked: the panel masks what it logs) and the next
// step for a domain-check reply.
DomainCheckDecision DecideDomainCheck(const std::u16string& reply);

}  // namespace LoginSDK
