// The login component's client of the authentication servers: cookie check
// and refresh, domain verification, service permission, the department
// list, the device-key exchange, the access log and the statistics. Every
// call is synchronous on the caller's thread, opens its own connection and
// reports progress and failures as notices posted to the login panel.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Win32/Types.h"

namespace HTTPClient {
class HTTPConnection;
struct HTTPResponse;
}  // namespace HTTPClient

namespace LoginSDK {

// Posted to the login panel (WM_USER + 4); lParam is a heap LoginNotice
// that the panel frees.
inline constexpr UINT kLoginNoticeMessage = 0x0400u + 4;

struct LoginNotice {
  int32_t state = 0;  // 0 failure to show, 1 success note, 2 warning for the log
  int32_t type = 0;   // 0 none, 4 service check, 5 network, 6 proxy, 9 key exchange, 11 cookie check
  std::u16string text;
};

struct ReplyRecord {
  int32_t code = 0;
  std::string body;
};

class LoginApiClient {
 public:
  // The process's client; the first call initialises libcurl.
  static LoginApiClient& GetInstance();

  void SetPanelWindow(HWND window);
  HWND GetPanelWindow() const;

  bool CheckCookieValid(const std::u16string& cookie);
  // True whenever the transport worked; reply = {status, body}.
  bool CheckInputValue(const std::u16string& input, const std::u16string& countryCode, ReplyRecord& reply);
  bool CheckServicePermisson(bool& noPermission);
  bool GetDepartmentList(ReplyRecord& reply);
  // 0 success; 1 no connection or transport failure; 2 failure; 3 no public key.
  int GetEncryptKeyFromServerV2(std::string& wrappedKey, std::string& serverPublicKey,
                                const std::string& clientPublicKey);
  // 0 sent, 1 transport, 2 other status, 3 no device id, 4 status 401, 5 status 400.
  int SendAceesLogInfo(const std::u16string& cookie);
  bool SendRefreshCookie(const std::u16string& cookie, ReplyRecord& reply);
  // 0 sent, 1 transport, 2 other status, 3 status 400.
  int SendStatistisInfo(const std::u16string& cookie);

  // The configuration's encrypted device id, or a new one from a key exchange.
  bool GetEncryptDeviceID(std::string& deviceId, std::string& error);
  // Base64 of IV, AES-128-GCM ciphertext of the host's device id, and tag.
  static bool GenerateEncryptDeviceID(const std::vector<unsigned char>& key, std::string& encrypted);

 private:
  LoginApiClient() = default;

  std::shared_ptr<HTTPClient::HTTPConnection> OpenConnection(const std::u16string& base);
  bool JudgeTransport(int32_t code, int32_t state, const char* name);
  void PostNotice(int32_t state, int32_t type, const std::u16string& text);
  void PostNotice(int32_t state, int32_t type, const std::string& utf8);
  // A time-out (28) or status 500 is repeated once after 200 ms.
  HTTPClient::HTTPResponse RetryOn28Or500(const HTTPClient::HTTPResponse& first,
                                          const std::function<HTTPClient::HTTPResponse()>& send,
                                          const std::string& retryText, const char* succeeded, const char* failed,
                                          int32_t successStatus);
  bool GetPublickeyFromServer(HTTPClient::HTTPConnection& connection, std::string& keyId, std::string& publicKey);
  int GetCipherDataFromServer(HTTPClient::HTTPConnection& connection, const std::string& keyId,
                              const std::string& clientPublicKey, std::string& key);

  std::atomic<HWND> m_panel{nullptr};
};

}  // namespace LoginSDK
