/*
 * Turns the server's error-code names into numbers and those numbers into message keys. A name's
 * number is its position in one fixed list plus 4000, so the order of that list carries the
 * meaning. GetSyncErrorCode searches a map built from the list, and GetSyncErrorMessageKey
 * searches a second map keyed by the resulting numbers. Both fall back to a fixed value for input
 * they do not know, so neither reports a failure.
 */
#include "NuExplorer/Sync/SyncErrorCode.h"

#include <string_view>
#include <unordered_map>

namespace {

// The position decides the number: BAD_REQUEST at index 2 is 4002 and MALWARE_TYPE at index 54 is
// 4054. Inserting, removing or reordering a name shifts the ones after it and breaks their match
// with the message keys below.
constexpr std::string_view kNames[] = {
    "ALREADY_LOCKED_FILE", "NOT_LOCKED_FILE", "BAD_REQUEST", "DELETE_SHARE_REJECTED", "DEPRECATED_OPERATION",
    "EXCEED_CAPACITY", "FILE_INCOMPLETE", "INVALID_PARAMETER", "INVALID_RESOURCE_PATH", "OVER_FILE_NAME_LENGTH",
    "OVER_FOLDER_NAME_LENGTH", "OVER_MAX_FILE_SIZE", "OVER_TOTAL_PATH_LENGTH", "TOO_MANY_ACCESS_RESTRICTIONS",
    "TOO_MANY_ADMINS", "TOO_MANY_MEMBERS", "TOO_MANY_ITEMS", "URL_LINK_INVALID_PASSWORD", "INVALID_FILE_EXTENSION",
    "INVALID_TO_FOLDER", "INVALID_RESOURCE_NAME", "SHARE_FOLDER_NOT_ALLOWED", "UNAUTHORIZED", "ACCESS_DENIED",
    "DOMAIN_NOT_ACTIVE", "FORBIDDEN", "NOT_SUPPORTED_DURING_DATA_MIGRATION", "PROTECTED_RESOURCE", "READ_ONLY_STATE",
    "RESOURCE_HAS_VIRUS", "UNABLE_TO_CHANGE_TO_MEMBER_ONLY", "URL_LINK_EXPIRED", "URL_LINK_ONE_BROWSER_FAIL",
    "WRITE_PERMISSION_NEEDED", "WRITE_PERMISSION_NEEDED_SUBDIRECTORY", "RESOURCE_HAS_COPYRIGHT", "NOT_FOUND",
    "DRIVE_FOLDER_NOT_EXIST", "LOCK_NOT_EXIST", "OPERATION_NOT_SUPPORTED", "PERMISSION_NOT_EXIST",
    "URL_LINK_INACCESSIBLE_OR_DELETED", "CONFLICT", "DUPLICATE_NAME", "PATH_CONFLICT", "PERMISSION_ALREADY_EXIST",
    "RESOURCE_ALREADY_EXIST", "URL_LINK_ALREADY_EXIST", "UNSUPPORTED_MEDIA_TYPE", "LOCKED_FILE",
    "INTERNAL_SERVER_ERROR", "IP_ADDRESS_RESTRICTED", "SYNC_RES_NOT_EXIST", "SERVICE_UNAVAILABLE", "MALWARE_TYPE",
};
// Catches a name added or lost by accident, but not two names that changed places.
static_assert(std::size(kNames) == 55);

}  // namespace

std::int32_t GetSyncErrorCode(std::string name) {
  // Built once, on the first call; C++ makes this initialization thread-safe. The string_view keys
  // stay valid because they point at string literals.
  static const std::unordered_map<std::string_view, std::int32_t> kCodes = [] {
    std::unordered_map<std::string_view, std::int32_t> codes;
    for (std::size_t i = 0; i < std::size(kNames); ++i) codes.emplace(kNames[i], 4000 + static_cast<std::int32_t>(i));
    return codes;
  }();
  const auto found = kCodes.find(name);
  return found == kCodes.end() ? kUndefinedSyncErrorCode : found->second;
}

std::string GetSyncErrorMessageKey(std::int64_t code, const std::u16string& description) {
  // 4023 (ACCESS_DENIED) covers several causes, so the exact description text decides. It has no
  // entry in the table below.
  if (code == 4023) {
    if (description == u"Access is denied: My Drive is not available.") return "IDS_SYNC_FAIL_NOSUPPORT";
    if (description == u"Access is denied: no permission.") return "IDS_ERROR_CHECK_SYNC_CAUSE2";
    return kGenericSyncErrorMessageKey;
  }
  // Keyed by the numbers from kNames, so 4012 here is OVER_TOTAL_PATH_LENGTH. Several numbers may
  // share one key, as 4000 and 4049 do for locked files.
  static const std::unordered_map<std::int64_t, const char*> kKeys = {
      {4000, "IDS_SYNC_FAIL_NOT_ALLOWED_LOCK_FILE"},
      {4002, "IDS_SYNC_FAIL_NOSUPPORT"},
      {4005, "IDS_SYNC_FAIL_LOG_LIMIT"},
      {4007, "tray_syncerror_parentfolder"},
      {4011, "upload_file_oversize"},
      {4012, "IDS_SYNC_FAIL_LOG_FULLPATH"},
      {4020, "tray_syncerror_changename"},
      {4025, "error_external_limit"},
      {4029, "IDS_SYNCMALWAREFILEFAILED"},
      {4033, "IDS_ERROR_CHECK_SYNC_CAUSE2"},
      {4035, "IDS_SYNC_FAIL_MULTIMEDIA_UP_RESTRICT"},
      {4036, "IDS_SYNC_FAIL_LOG_ALREADY"},
      {4039, "IDS_SYNC_FAIL_NOSUPPORT"},
      {4041, "IDS_SYNC_FAIL_LOG_DELETE"},
      {4043, "alert_server_err_duplicate_name"},
      {4044, "tray_syncerror_usingtrash"},
      {4046, "SYNC_RES_ALREADY_EXIST"},
      {4048, "IDS_SYNCFAILED4UPDOWNLOADLIMITEDFILE"},
      {4049, "IDS_SYNC_FAIL_NOT_ALLOWED_LOCK_FILE"},
      {4052, "IDS_SYNC_FAIL_LOG_ALREADY"},
      {4054, "IDS_SYNCMALWAREFILEFAILED"},
  };
  const auto found = kKeys.find(code);
  return found == kKeys.end() ? std::string(kGenericSyncErrorMessageKey) : std::string(found->second);
}
