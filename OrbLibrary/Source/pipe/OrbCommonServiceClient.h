// The main program's side of the common service: registry values in the
// protected hives are written locally when the process may, and otherwise
// through an enciphered JSON request over the service's pipe.
#pragma once

#include <string>

#include "OrbCommon/LockObject.h"
#include "Platform/MFC/CString.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Win32/Types.h"
#include "pipe/PipeClient.h"

namespace Json {
class Value;
}

// The values of one registry request (texts in UTF-8).
struct CommonServiceRequest {
  INT32 method = 0;
  HKEY hkey = nullptr;
  std::string subKey;
  std::string keyName;
  std::string stringValue;
  UINT32 dwValue = 0;
};

class OrbCommonServiceClient : public OrbPipe::PipeClient {
 public:
  enum ProtocolType : INT32 { kRegistryRequest = 3, kMinifilterList = 7 };
  enum Method : INT32 { kSetString = 1, kSetDword = 2, kDeleteValue = 3, kDeleteKey = 4 };

  // Connects to "OrbCommonService" at once; a client that could not connect
  // fails every request to the service.
  explicit OrbCommonServiceClient(CString sessionName);
  ~OrbCommonServiceClient() override;

  // 1 on success, 0 on failure.
  int SetRegistryString(HKEY hive, CString subKey, CString valueName, CString text);
  int ResetRegistryDword(CString subKey, CString valueName);
  // Refuses an empty path and one of backslashes only (it would name the hive).
  int DeleteRegistryKey(CString keyPath);
  static int DeleteUserRegistryValue(CString subKey, CString valueName);
  // The service's answer to the minifilter query (its text and NUL), or "".
  CStringA Query();

  static Json::Value BuildRequestJson(const CommonServiceRequest& record);
  // The compact text of a request as sent (without the NUL).
  static std::string RequestText(const Json::Value& request);

  // The pipe key both ends share: the machine-wide value "CommonServicePipeKey"
  // under HKEY_LOCAL_MACHINE\SOFTWARE\Policies\Tavvo Cloud\Common Service
  // (beside the trust settings, out of every client's reach through the
  // service) when it holds 16, 24 or 32 printable ASCII characters, else the
  // built-in default.
  // SetPipeKey overrides both for this process (empty: back to them).
  static CStringA GetPipeKey();
  static void SetPipeKey(CStringA key);

  UINT32 m_replyTimeoutMs;
  OrbCommon::CLockObject m_serviceLock;

 private:
  // Sends the text and its NUL and waits for the answer; the answer is kept
  // in `answer` when given. 1 only when the service answered with status 0.
  int SendToService(const std::string& text, CStringA* answer);
};
