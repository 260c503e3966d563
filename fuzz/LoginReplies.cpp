// The authentication service's replies to the login component: the domain
// check and the connection services, as the bytes of a reply body.
#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Text/CodePage.h"
#include "loginsdk/LoginReplies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string body = Platform::Utf8ToUtf16(std::string(reinterpret_cast<const char*>(data), size));
  auto params = std::make_shared<LoginSDK::CheckDomainParamsV2>();
  (void)LoginSDK::ParseCheckDomainResponse(body, params);
  (void)LoginSDK::ParseConnectionServices(body);
  return 0;
}
