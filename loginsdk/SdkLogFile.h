// The component's own text log, "NativeLoginSDKLog.txt" in the local
// application-data folder's "TEMP" folder, and local time texts.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/Win32/Types.h"

namespace LoginSDK {

// 0: YYYY/MM/DD HH:MM:SS.mmm, 1: YYYY/MM/DD, 2: HH:MM:SS.mmm, local time.
std::u16string FormatLocalTime(int form);
std::u16string FormatLocalTime(int form, const SYSTEMTIME& time);

// "HH:MM:SS.mmm[Info]:message\n"; "[Fatal]" for 0, "[Error]" for 3,
// "[Warn]" for 4, "[Info]" for any other level.
std::u16string BuildSdkLogEntry(int32_t level, const std::u16string& message, const SYSTEMTIME& time);

// The folder of the log file, with a trailing "\"; "" when the local
// application-data folder cannot be found.
std::u16string GetSdkLogFolder();

// Appends one entry in UTF-8; an entry that cannot be written is dropped.
void WriteSdkLogFile(int32_t level, const std::u16string& message);

}  // namespace LoginSDK
