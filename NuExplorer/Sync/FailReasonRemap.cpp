/*
 * Turns an error's type and code into a more precise fail reason, and decides separately what a
 * server refusal does to stored rows. RemapFailReason settles the unchanged cases first, then
 * branches on the type, because the same number means different things for different types. Server
 * and system codes go through their own tables, which fall back to the caller's reason. Nothing
 * here keeps state or touches files or the database.
 */
#include "NuExplorer/Sync/FailReasonRemap.h"

namespace {

// An HRESULT reaches the error as its 32-bit value or widened with its sign
// (the processor stores the first form); both name the same failure.
constexpr bool IsHresult(std::int64_t code, std::uint32_t hresult) {
  // For 0x800704B0 both 2147943600 and -2147023696 match.
  return code == static_cast<std::int64_t>(hresult) || code == static_cast<std::int32_t>(hresult);
}

SyncResult ServerReason(SyncResult reason, std::int64_t code, const FailReasonContext& context) {
  switch (code) {
    case 422: return SyncResult::EncryptedFile;
    case 1000: return SyncResult::InternalServerError;
    case 1001: return SyncResult::ParentFolderSyncFail;
    case 1003:
      // The only server code whose result depends on the context: the full quota belongs to the
      // other account when the item lies in received shares.
      return context.inReceivedShares ? SyncResult::OverUploadQuotaOfOtherAccount : SyncResult::OverUploadQuota;
    case 1008: return SyncResult::SameNameFolderExist;
    case 1009: return SyncResult::SameNameFileExist;
    case 1010: return SyncResult::FolderNameExceeds255Characters;
    case 1016: return SyncResult::NotAllowedPath;
    case 1022: return SyncResult::MaxFileSize;
    case 1042: return SyncResult::PathExceeds255Charaters;
    case 1058: return SyncResult::FileLock;
    case 1069: return SyncResult::MultimediaUploadRestrict;
    case 1071: return SyncResult::Malware;
    case 1078: return SyncResult::NotAllowedLockFile;
    case 1083: return SyncResult::ProtectAutoUpload;
    case 1206:
    case 1210: return SyncResult::ShareAccessDenied;
    case 1216: return SyncResult::MoveSharedFolder;
    case 4011: return SyncResult::OverUploadQuota;
    case 4023: return SyncResult::AccessDenied;
    case 4029: return SyncResult::Malware;
    case 4033: return SyncResult::WritePermissionNeeded;
    case 4043: return SyncResult::DuplicateName;
    case 6060: return SyncResult::AutoUploadFolderMigrateInProgress;
    case 100004: return SyncResult::CouldNotUploadInSpecialPath;
    case 100006: return SyncResult::Fail;
    default: return reason;
  }
}

SyncResult SystemReason(SyncResult reason, std::int64_t code) {
  // Tested ahead of the switch because each of these failures can arrive as two different numbers.
  if (IsHresult(code, 0x800704B0u)) return SyncResult::FileSystemError;
  if (IsHresult(code, 0x80270000u)) return SyncResult::NotDeleted;
  switch (code) {
    // Here the caller's reason picks the result: a failed rename becomes the general Fail, while
    // any other operation is put down to the path length.
    case 3: return reason == SyncResult::LocalPathRenameFail ? SyncResult::Fail : SyncResult::PathExceeds255Charaters;
    case 5: return SyncResult::LocalPathAttributeGetFail;
    case 32: return SyncResult::NotAllowedLockFile;
    case 87: return SyncResult::FileSystemError;
    case 206: return SyncResult::FolderNameExceeds255Characters;
    case 362: return SyncResult::CloudFileProviderNotRunning;
    default: return reason;
  }
}

}  // namespace

SyncResult RemapFailReason(SyncResult reason, SyncFailType type, std::int64_t code, const FailReasonContext& context) {
  // Stands before the switch so that code 0 keeps the reason even for Unknown and ServerResponse,
  // which otherwise replace it whatever the code is.
  if (reason == SyncResult::ConflictProcessFail || code == 0) return reason;
  switch (type) {
    case SyncFailType::Unknown: return SyncResult::HttpError;
    case SyncFailType::ServerResponse: return SyncResult::ResponseError;
    case SyncFailType::Server: return ServerReason(reason, code, context);
    case SyncFailType::System: return SystemReason(reason, code);
    case SyncFailType::Network: {
      // The engine's own network codes (100000 to 100017) say nothing more.
      const std::uint64_t own = static_cast<std::uint64_t>(code) - 100000u;
      // The subtraction is unsigned, so one comparison checks both ends: 100017 gives 17 and is
      // inside, 99999 wraps to a huge value and is outside. Outside, bit 0x100 decides: 300
      // (0x12C) becomes NetworkError, 200 (0xC8) keeps the reason.
      return own > 17 && (code & 0x100) ? SyncResult::NetworkError : reason;
    }
    default: return reason;
  }
}

// Works on the raw type and code, not on the remapped reason, so 1083 from a system error keeps
// the rows. For DeleteWhenLocalGone the caller has to check the local path, as nothing is looked
// up here.
FailRowAction FailRowActionOf(SyncFailType type, std::int64_t code) {
  if (type != SyncFailType::Server) return FailRowAction::Keep;
  switch (code) {
    case 1083:
    case 1216: return FailRowAction::Delete;
    case 1206:
    case 1210: return FailRowAction::DeleteWhenLocalGone;
    default: return FailRowAction::Keep;
  }
}
