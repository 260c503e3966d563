// Whether the company's address policy lets this client use the drive
// service now: one process-wide flag, refused by a reply that says the
// address is restricted and allowed again by the next reply that passes.
#pragma once

#include "Platform/MFC/CString.h"

class CConditionalAccessPolicy {
 public:
  // Access is refused; the description is the server's explanation.
  static void SetFailure(const CString& description, bool = false);
  // Access is allowed again; nothing happens when no failure is recorded.
  static void ClearFailure();
  static void SetSuccess() { ClearFailure(); }
  static bool IsAccessible();
  // The explanation of the last refusal (empty while access is allowed).
  static CString GetFailureDescription();
};
