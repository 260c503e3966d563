// What a processed notification does on the active account's drive: the
// drive's handler, then the user-interface handler, then the hand-off to the
// sync engine. Runs on the "NotiJobQueue" worker.
#pragma once

#include <functional>

class CDrive;
struct NotifyData;

void DriveDoNotify(CDrive& drive, const NotifyData& record);

// The sync engine's intake of the record (the main window's DoSync); none
// until the engine takes notifications.
void SetNotifySyncHandOff(std::function<void(const NotifyData& record)> handOff);
