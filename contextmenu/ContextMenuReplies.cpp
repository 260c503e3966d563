/*
 * Checks and applies the reply to a right-click: the magic number is read first, then the command
 * that decides what happens to the drive information.
 */
#include "contextmenu/ContextMenuReplies.h"

#include "NuExplorer/ExplorerManager/ShellMessages/ShellMessageEnvelope.h"
#include "Platform/MFC/Archive.h"
#include "Platform/MFC/MemFile.h"

bool ApplyRightClickReply(CExplorerInformation& information, std::span<const BYTE> reply) {
  try {
    // The cast only satisfies CMemFile's parameter type; the archive is opened for loading, so the
    // caller's buffer is not written.
    CMemFile file(const_cast<BYTE*>(reply.data()), static_cast<UINT>(reply.size()));
    CArchive ar(&file, CArchive::load, 4096);
    INT32 magic = 0;
    ar >> magic;
    if (magic != ShellMessage::kContextMenuMagic) return false;
    CString command;
    ar >> command;
    if (command == ShellMessage::kContextMenuSet)
      information.Load(ar);
    else if (command == ShellMessage::kContextMenuReset)
      information.Clear();
    return true;
  } catch (...) {
    return false;
  }
}
