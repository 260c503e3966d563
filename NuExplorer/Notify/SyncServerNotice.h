// A push as the sync engine takes it: the notification's action, origin and
// item with its paths in the drive's client form.
#pragma once

#include "NuExplorer/Notify/NotifyData.h"
#include "NuExplorer/Sync/ServerNotification.h"

// Client paths through the active account (empty without one).
ServerNotice ServerNoticeOf(const NotifyData& data);
