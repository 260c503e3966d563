// The drive keeps no security descriptors: the service's permissions are
// enforced by the other events. Reading gives an empty answer, setting
// stores nothing; both succeed.
#include "NuExplorer/FileManager/Drive.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/ScopeTimer.h"

INT CDrive::FireGetFileSecurity(CBFSGetFileSecurityEventParams* e) {
  OrbCommon::CScopeTimer timer(u"CbFsGetFileSecurity", u"CDrive::FireGetFileSecurity");
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"CbFsGetFileSecurity", u"\tPath: %s, BufferLength: %d, HandleInfo: %p,",
                        e->FileName ? e->FileName : u"", e->BufferLength, e->HandleInfo);
  e->ResultCode = 0;
  return 0;
}

INT CDrive::FireSetFileSecurity(CBFSSetFileSecurityEventParams* e) {
  OrbCommon::CScopeTimer timer(u"CbFsSetFileSecurity", u"CDrive::FireSetFileSecurity");
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"CbFsSetFileSecurity", u"\tPath: %s, Length: %d, HandleInfo: %p",
                        e->FileName ? e->FileName : u"", e->Length, e->HandleInfo);
  e->ResultCode = 0;
  return 0;
}
