#include "upgrader/engine/Log.h"
#include "upgrader/engine/UpdateManager.h"

// This build has no package transfer: the attempt ends as a failed download,
// which moves on to the next source pair.
void CUpdateManager::DownloadPackage() {
  LogError("package download is not available: " + m_packageUrl);
  OnDownloadCompleted(u"", m_packagePath, 1);
}
