// The per-user start entry of the program ("start with the session").
#pragma once

#include "Platform/MFC/CString.h"

namespace OrbSettingsMgr {

class BaseSettingManager;

extern const char16_t kAutoRunValueName[];
extern const char16_t kRunKey[];
extern const char16_t kStartupApprovedKey[];
// Resource string of the notice shown when the user turned the entry off.
constexpr unsigned kAutoRunDisabledNoticeId = 1034;
extern const char16_t kAutoRunDisabledNotice[];

// The launcher's quoted path under the makers' program folder, then
// " -autorun".
CString AutoRunCommand();
// 1 when the entry exists and its approval is missing or 0x00/0x02.
int ReadAutoRunState();

}  // namespace OrbSettingsMgr

// Writes (on) or removes (off) the start entry; with the entry turned off by
// the user only the notice is shown and nothing changes.
void SetAutoRunValue(OrbSettingsMgr::BaseSettingManager* manager, int on);
