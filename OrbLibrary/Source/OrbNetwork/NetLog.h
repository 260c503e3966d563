// Log lines of the network code. Error lines end with ", %s in %s %d" filled
// by NET_LOG_WHERE (the operation, the source path, the line).
#pragma once

#include "OrbCommon/LegacyLog.h"
#include "Platform/Win32/Types.h"

namespace OrbNetwork::Detail {

// The legacy log's tags used here.
inline constexpr const char16_t* kTagNetwork = u"Network";
inline constexpr const char16_t* kTagError = u"NetworkError";
inline constexpr const char16_t* kTagWarn = u"NetworkWarn";
inline constexpr const char16_t* kTagApi = u"API";
inline constexpr const char16_t* kTagPending = u"Pending";
inline constexpr const char16_t* kSourcePath = u"OrbLibrary\\Source\\OrbNetwork\\OrbNetwork";

// "NetworkError" while the network is available, else "NetworkWarn".
const char16_t* ErrorOrWarnTag();

// Writes one line (a Microsoft-style printf format) to the legacy log while
// its output is on.
template <class... Args>
void Log(const char16_t* tag, const char16_t* format, const Args&... args) {
  if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(tag, format, args...);
}

}  // namespace OrbNetwork::Detail

#define NET_LOG_WHERE(name) u"" name, ::OrbNetwork::Detail::kSourcePath, __LINE__
