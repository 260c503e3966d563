// Bytes the main program sends the shell extensions: a right-click's
// answer and an attribute answer to the context menu, a push and an
// attribute answer to the overlays. None of the readers may throw.
#include <cstdint>
#include <span>

#include "NuExplorer/ExplorerManager/ShellMessages/ShellExtensionMessage.h"
#include "contextmenu/ContextMenuReplies.h"
#include "overlayicon/OverlayPush.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const BYTE> bytes(data, size);
  CExplorerInformation information;
  ApplyRightClickReply(information, bytes);
  ApplyOverlayPush(information, bytes);
  ReadShellItemAttribute(bytes);
  return 0;
}
