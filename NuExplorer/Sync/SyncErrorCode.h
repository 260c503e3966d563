// Sync error numbers: the drive server's error-code names as numbers 4000
// to 4054 (3999 for any other name), and the message keys of the user
// interface's string tables for them.
#pragma once

#include <cstdint>
#include <string>

inline constexpr std::int32_t kUndefinedSyncErrorCode = 3999;
// The key that says no specific message exists.
inline constexpr char kGenericSyncErrorMessageKey[] = "error_foldershare_instance";

// Exact, case-sensitive match of the whole name.
std::int32_t GetSyncErrorCode(std::string name);
// 4023 goes by the server's description; numbers without a key give
// "error_foldershare_instance".
std::string GetSyncErrorMessageKey(std::int64_t code, const std::u16string& description);
