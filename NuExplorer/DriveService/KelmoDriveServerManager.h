// The company drive service's client: the judgement of every reply of the
// service. The checks run on the caller's thread and leave their outcome in
// the thread's last server error (NuExplorer/ServerLastError.h).
#pragma once

#include <source_location>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

namespace Json {
class Value;
}
namespace OrbNetwork {
class CHTTPSessionResult;
}

class KelmoDriveServerManager {
 public:
  // True for flags 0; otherwise logs them ("Network"), stores them as the
  // last error and answers false.
  static bool CheckNetworkErrorPassed(DWORD flags,
                                      const std::source_location& location = std::source_location::current());
  // True for 200-299; otherwise stores the status (100001 for 0) and logs
  // it, apart from a 404 of the calls that expect misses.
  static bool CheckHTTPStatusCodePassed(int status, const char* call, const char* sourceFile, int line);
  // Parses the body into value; a failure stores 100003.
  static bool CheckParseJsonPassed(const char* body, int length, Json::Value& value);
  // Waits for the finished request and judges status, body and the
  // service's error object, reacting to the answers that concern the whole
  // client (expired session, address restriction, lost private drive).
  static bool CheckNewApiResultPassed(OrbNetwork::CHTTPSessionResult& result, const char* call,
                                      const char* sourceFile, int line);

  // The part of a source path after its last "/" or "\".
  static CString SourceFileName(const char* sourceFile);
};
