// The envelopes of the messages between the main program, its shell
// extensions and the trash view: magic numbers, cloud types and command
// texts.
#pragma once

#include "Platform/Win32/Types.h"

namespace ShellMessage {

// Context-menu and overlay envelope: int32 magic, command string, payload.
inline constexpr INT32 kOverlayMagic = 108;
inline constexpr INT32 kContextMenuMagic = 109;
// Trash-view envelope: int32 magic, drive root, int32 cloud type (10, 20,
// 30, 40 as the accounts' CLOUD_TYPE; 0 on no such drive), command.
inline constexpr INT32 kTrashViewMagic = 101;
// A receiver in the main program accepts any magic above this.
inline constexpr INT32 kMinimumMagic = 100;

inline constexpr char16_t kOverlayIconSet[] = u"OVERLAYICON_SET";
inline constexpr char16_t kOverlayIconStart[] = u"OVERLAYICON_START";
inline constexpr char16_t kOverlayIconQueryAttribute[] = u"OVERLAYICON_QUERY_ATTRIBUTE";
inline constexpr char16_t kContextMenuSet[] = u"CONTEXTMENU_SET";
inline constexpr char16_t kContextMenuReset[] = u"CONTEXTMENU_RESET";
inline constexpr char16_t kContextMenuRightClick[] = u"CONTEXTMENU_RIGHT_CLICK";
inline constexpr char16_t kContextMenuInvokeCommand[] = u"CONTEXTMENU_INVOKE_COMMAND";
inline constexpr char16_t kContextMenuQueryAttribute[] = u"CONTEXTMENU_QUERY_ATTRIBUTE";
// The target of a push to every overlay extension.
inline constexpr char16_t kAllShellExtensions[] = u"_ALL_SHELL_EXTENSION_";

}  // namespace ShellMessage
