// Whether the company's address policy lets this client use the drive
// service now: one process-wide state, denied by a reply that says the
// address is restricted and allowed again by the next reply that passes.
// Going to denied shows the user-interface program's policy window and
// pauses sync; coming back hides it, resumes the sync it paused, refreshes
// the drive's roots and may show the onboarding that waited.
#pragma once

#include "Platform/MFC/CString.h"

class CConditionalAccessPolicy {
 public:
  // True when access is allowed. Without an active account holding its
  // client: true, nothing else. Else the kept state (useCachedState) or the
  // server's answer; checkDomainAcl also asks the domain's access list,
  // whose denial logs the active account out and tells the user. Callable
  // from any thread; sends no message.
  static bool CanAccessService(bool, bool useCachedState, bool checkDomainAcl);

  // Access is refused; the description is the server's explanation.
  static void SetFailure(const CString& description, bool = false);
  // Access is allowed again; the effects run only on the change.
  static void SetSuccess();
  static void ClearFailure() { SetSuccess(); }

  static bool IsAccessible();
  // SetFailure paused sync and SetSuccess has not resumed it.
  static bool IsSyncPausedByPolicy();
  // The explanation of the last refusal (empty while access is allowed).
  static CString GetFailureDescription();
};
