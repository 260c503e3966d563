/*
 * Turns the configured mode into host prefixes and a matching URL provider, built once for the
 * whole process.
 */
#include "NuCommon/ServerModeInfo.h"

#include "NuCommon/ApplicationIni.h"

const CServerModeInfo& CServerModeInfo::GetInstance() {
  // Initialisation of a local static is thread-safe, so simultaneous first callers wait for one
  // finished object.
  static const CServerModeInfo instance = [] {
    CServerModeInfo info;
    info.Load();
    return info;
  }();
  return instance;
}

void CServerModeInfo::Load() { Initialize(NuUtility::ReadApplicationIni(u"SERVER", u"MODE", u"REAL")); }

void CServerModeInfo::Initialize(CString modeText) {
  prefixes = NuUtility::ParseServerMode(modeText);
  switch (prefixes.mode) {
    case NuUtility::Alpha: provider = std::make_unique<NuUtility::QuilletQaServerApi>(); break;
    case NuUtility::Stage: provider = std::make_unique<NuUtility::QuilletStageServerApi>(); break;
    // Real and Dev both end here.
    default: provider = std::make_unique<NuUtility::QuilletRealServerApi>(); break;
  }
}
