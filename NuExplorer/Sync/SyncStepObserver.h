// Named points of the engine's operations that a test may watch, to stop a
// process at one of them: "upload.checked" (the check before an upload,
// where a caller asks for one), "upload.sent", "upload.replied",
// "upload.row", "server.rename", "server.delete",
// "local.rename", "local.trash" and "conflict.<n>" after each command of a
// conflict's transaction. Nothing watches in the program.
#pragma once

using SyncStepObserver = void (*)(const char* step);

void SetSyncStepObserver(SyncStepObserver observer);
// Tells the observer, if any, that the step is done.
void ObserveSyncStep(const char* step);
