// Who may speak on the main pipe, and to whom the main program may push:
// the peer's user must be ours, and its program the one its name claims.
//   "TAVVO_KELMO_DRIVE_UI"   KelmoDrive_UI of the program folder
//   "CommandLine_", "AntiDuplicate_"   the main program itself
//   "KelmoDriveThumbnailProvider_", "Recycle_", "ContextMenu_",
//   "OverlayIcon_"   a program of Application.ini [IPC] ShellHostPrograms
//                    (";"-separated; names are taken in the program folder;
//                    default: the extension host beside the main program)
// Programs are compared by their real paths (links resolved).
#pragma once

#include <string_view>
#include <vector>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"
#include "pipe/OrbPipeServer.h"

namespace OrbPipe {
class PipeChannel;
}

// The shell extensions' host program, installed beside the main program.
inline constexpr char16_t kShellHostProgram[] = u"KelmoDriveShellHost";
inline constexpr char16_t kUIProgram[] = u"KelmoDrive_UI";

class MainPipePeers {
 public:
  // programFolder empty: the folder of the running program.
  explicit MainPipePeers(CString programFolder = CString());

  // Whether the client may speak under the name it introduced.
  bool Admit(const OrbPipe::PipeClientIdentity& client, std::u16string_view name) const;
  // Whether the server a channel is connected to is a shell extension
  // host of this user, to which shell state may be pushed.
  bool IsShellExtensionServer(const OrbPipe::PipeChannel& channel) const;

  // The real paths (Windows form) of the programs admitted for a name; empty
  // for a name no program may use.
  std::vector<CString> ProgramsFor(std::u16string_view name) const;

 private:
  std::vector<CString> ShellHosts() const;
  CString InProgramFolder(const CString& name) const;

  CString m_programFolder;  // with its trailing "\"
};
