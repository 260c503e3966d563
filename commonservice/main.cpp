// OrbCommonService: the daemon that carries out, for the signed client
// programs of the session's user, the registry writes and the filter query
// that need root.
#include "Platform/Debug/Debug.h"
#include "Platform/Service/Service.h"
#include "commonservice/ServiceHost.h"

int main() {
  // The only diagnostics are debugger texts: the journal takes them.
  Platform::SetDebugTextsToStandardError(true);
  if (CommonServiceEntry() != 0) return 1;
  return Platform::ServiceProcessExitCode();
}
