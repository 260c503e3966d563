/*
 * Answers the file system's questions about the volume itself. Each handler stores its result in
 * ResultCode and returns the same value; reading the label is the one that can fail. A new label
 * goes to the host's stored drive name, while the label read back comes from m_strVolumeLabel,
 * which stays unchanged here.
 */
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveHost.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/ScopeTimer.h"
#include "Platform/Win32/Error.h"

namespace {
// 2^60 bytes: far beyond any quota, all of it free.
constexpr INT64 kVolumeBytes = 0x1000000000000000LL;
}  // namespace

INT CDrive::FireMount(CBFSMountEventParams* e) {
  OrbCommon::CScopeTimer timer(u"CbFsMount", u"CDrive::FireMount");
  e->ResultCode = 0;
  return 0;
}

INT CDrive::FireUnmount(CBFSUnmountEventParams* e) {
  OrbCommon::CScopeTimer timer(u"CbFsUnmount", u"CDrive::FireUnmount");
  e->ResultCode = 0;
  return 0;
}

INT CDrive::FireGetVolumeId(CBFSGetVolumeIdEventParams* e) {
  OrbCommon::CScopeTimer timer(u"CbFsGetVolumeId", u"CDrive::FireGetVolumeId");
  // The sum is unsigned and would wrap rather than overflow: index 3 and kind 2 give 5.
  e->VolumeId = static_cast<INT>(static_cast<std::uint32_t>(m_iDriveIndex) + m_dwDriveKind);
  e->ResultCode = 0;
  return 0;
}

INT CDrive::FireGetVolumeSize(CBFSGetVolumeSizeEventParams* e) {
  OrbCommon::CScopeTimer timer(u"CbFsGetVolumeSize", u"CDrive::FireGetVolumeSize");
  // A sector size of 0 or a text that is no number counts as 512.
  const INT64 sectorSize = CbfsSectorSize(Config(u"SectorSize"));
  // With 512-byte sectors, 2^60 / 2^9 gives 2^51 sectors.
  e->TotalSectors = kVolumeBytes / sectorSize;
  e->AvailableSectors = e->TotalSectors;
  e->ResultCode = 0;
  return 0;
}

// Length comes in as the buffer's capacity in characters and goes out as the label's length
// without the end mark. For a label of 5, a capacity of 4 fails, 5 fits without an end mark and 6
// gets one.
INT CDrive::FireGetVolumeLabel(CBFSGetVolumeLabelEventParams* e) {
  OrbCommon::CScopeTimer timer(u"CbFsGetVolumeLabel", u"CDrive::FireGetVolumeLabel");
  const CString label = m_strVolumeLabel;
  if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(u"CbFsGetVolumeLabel", u"\tLabel:%s", label.GetString());
  if (!e->Buffer) {
    e->ResultCode = ERROR_INVALID_PARAMETER;
  } else if (label.IsEmpty()) {
    // With a capacity of 0 not even the end mark may be written.
    if (e->Length > 0) e->Buffer[0] = 0;
    e->Length = 0;
    e->ResultCode = 0;
  } else if (e->Length < label.GetLength()) {
    e->Length = 0;
    e->ResultCode = ERROR_INSUFFICIENT_BUFFER;
  } else {
    const int capacity = e->Length;
    for (int i = 0; i < label.GetLength(); ++i) e->Buffer[i] = label[i];
    if (capacity > label.GetLength()) e->Buffer[label.GetLength()] = 0;
    e->Length = label.GetLength();
    e->ResultCode = 0;
  }
  return e->ResultCode;
}

// Answers success even when the label is unchanged or the drive kind stores none.
INT CDrive::FireSetVolumeLabel(CBFSSetVolumeLabelEventParams* e) {
  OrbCommon::CScopeTimer timer(u"CbFsSetVolumeLabel", u"CDrive::FireSetVolumeLabel");
  // A null label counts as an empty one.
  const CString label(e->VolumeLabel ? e->VolumeLabel : u"");
  if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(u"CbFsSetVolumeLabel", u"\tLabel:%s", label.GetString());
  // The drive takes the stored name as its label when it is made again.
  if (label != m_strVolumeLabel && m_dwDriveKind != kDriveKindQuillet)
    GetDriveHost().StoreDriveName(m_strDriveLetter, label);
  e->ResultCode = 0;
  return 0;
}
