// Keeps at most one open dialog of each kind across all user-interface
// threads. A dialog registers when it has initialised and unregisters when
// it goes away; a new dialog of a kind asks the open one to close.
#pragma once

#include <map>

#include "Platform/Sync/CriticalSection.h"
#include "Platform/Win32/Types.h"

namespace OrbCommon {

// What the registry needs of a dialog: its window. The control library's
// dialog base implements it.
class ISingleDialog {
 public:
  virtual HWND GetSafeHwnd() const = 0;

 protected:
  ~ISingleDialog() = default;
};

}  // namespace OrbCommon

class CDlgUtil {
 public:
  // Posts WM_CLOSE (never sends) to the dialog registered for the kind when
  // its window still exists, then registers this one in its place.
  static void SetSingleDialog(OrbCommon::ISingleDialog* dialog, INT32 kind);
  // Removes the kind's entry when it holds this very dialog.
  static void CloseSingleDialog(OrbCommon::ISingleDialog* dialog, INT32 kind);

 private:
  static CRITICAL_SECTION* Section();
  static std::map<INT32, OrbCommon::ISingleDialog*>& Dialogs();
};
