/*
 * The record is thread-local, so a failure must be read on the thread that set it.
 */
#include "NuExplorer/Sync/LastSyncError.h"

LastSyncError& GetLastSyncError() {
  thread_local LastSyncError record;
  return record;
}

void SetLastSyncError(SyncFailType type, std::int64_t code) {
  LastSyncError& record = GetLastSyncError();
  record.type = type;
  record.code = code;
}
