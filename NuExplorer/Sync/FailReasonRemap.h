// How a fail item's reason is refined from the error that the failing
// operation left: a server refusal for a full quota, a locked file, a name
// too long says more than the caller knew.
#pragma once

#include <cstdint>

#include "NuExplorer/Sync/SyncResult.h"

// What the refinement needs to know besides the error.
struct FailReasonContext {
  bool inReceivedShares = false;  // the item's server path (code 1003)
};

// The reason to record; the one passed in when it is ConflictProcessFail,
// when the code is 0 or when the table has no entry for the error.
SyncResult RemapFailReason(SyncResult reason, SyncFailType type, std::int64_t code, const FailReasonContext& context);

// What a server refusal does to the path's stored rows.
enum class FailRowAction { Keep, Delete, DeleteWhenLocalGone };
FailRowAction FailRowActionOf(SyncFailType type, std::int64_t code);
