/*
 * Holds one process-wide map from dialog kind to the dialog last registered for it, guarded by a
 * single critical section that both public methods take.
 */
#include "OrbCommon/DlgUtil.h"

#include "OrbCommon/LockObject.h"
#include "Platform/Window.h"

CRITICAL_SECTION* CDlgUtil::Section() {
  static CRITICAL_SECTION* section = [] {
    auto* s = new CRITICAL_SECTION;  // lives to process exit: dialogs may close late
    InitializeCriticalSection(s);
    return s;
  }();
  return section;
}

std::map<INT32, OrbCommon::ISingleDialog*>& CDlgUtil::Dialogs() {
  static auto* dialogs = new std::map<INT32, OrbCommon::ISingleDialog*>;
  return *dialogs;
}

void CDlgUtil::SetSingleDialog(OrbCommon::ISingleDialog* dialog, INT32 kind) {
  CRITICAL_SECTION* s_DMTS = Section();
  OrbCommon::CTracedLockGuard guard(s_DMTS, __LINE__, "CDlgUtil::SetSingleDialog", "&s_DMTS");
  auto& dialogs = Dialogs();
  auto it = dialogs.find(kind);
  if (it != dialogs.end() && it->second) {
    HWND window = it->second->GetSafeHwnd();
    // Sending would wait for the other dialog's thread while the lock is held, and that thread may
    // itself be waiting for the lock in CloseSingleDialog.
    if (window && ::IsWindow(window)) ::PostMessageW(window, WM_CLOSE, 0, 0);
  }
  dialogs[kind] = dialog;
}

void CDlgUtil::CloseSingleDialog(OrbCommon::ISingleDialog* dialog, INT32 kind) {
  CRITICAL_SECTION* s_DMTS = Section();
  OrbCommon::CTracedLockGuard guard(s_DMTS, __LINE__, "CDlgUtil::CloseSingleDialog", "&s_DMTS");
  auto& dialogs = Dialogs();
  auto it = dialogs.find(kind);
  // A replaced dialog that closes late finds its successor here and must leave that entry alone.
  if (it != dialogs.end() && it->second == dialog) dialogs.erase(it);
}
