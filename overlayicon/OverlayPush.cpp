/*
 * Reads a push through an archive and loads the drive information only when the command matches;
 * any exception becomes false.
 */
#include "overlayicon/OverlayPush.h"

#include "NuExplorer/ExplorerManager/ShellMessages/ShellMessageEnvelope.h"
#include "Platform/MFC/Archive.h"
#include "Platform/MFC/MemFile.h"

bool ApplyOverlayPush(CExplorerInformation& information, std::span<const BYTE> payload) {
  try {
    // The cast only suits the constructor; the archive is opened for loading.
    CMemFile file(const_cast<BYTE*>(payload.data()), static_cast<UINT>(payload.size()));
    CArchive ar(&file, CArchive::load, 4096);
    INT32 magic = 0;
    CString command;
    ar >> magic >> command;
    if (command != ShellMessage::kOverlayIconSet) return false;
    information.Load(ar);
    return true;
  } catch (...) {
    return false;
  }
}
