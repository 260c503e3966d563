/*
 * Sets up crash handling at the first Start, however many threads call it, and gives the filter
 * back on destruction.
 */
#include "NuCommon/ExtensionLibraryStart.h"

#include "NuCommon/CrashReportingSetup.h"
#include "OrbCommon/CrashDump.h"
#include "OrbCommon/PathUtil.h"
#include "OrbCommon/SystemFolders.h"

namespace NuUtility {

ExtensionLibraryStart::~ExtensionLibraryStart() {
  if (m_started) OrbCommon::RestoreUnhandledExceptionFilter();
}

void ExtensionLibraryStart::Start() {
  std::call_once(m_once, [this] {
    OrbCommon::InstallCrashDumpFilter();
    try {
      const CString product = OrbCommon::GetLocalAppDataPath(u"Tavvo Kelmo Drive");
      OrbCommon::CreateDirectories(product);
      const CString dump = product + u"\\Dump";
      OrbCommon::CreateDirectories(dump);
      SetupCrashReporting(dump);
    } catch (...) {
      // Without a dump folder a crash leaves no dump; the library still works.
    }
    // Set outside the try block, so the destructor restores the host's filter even when the
    // folders could not be made.
    m_started = true;
  });
}

}  // namespace NuUtility
