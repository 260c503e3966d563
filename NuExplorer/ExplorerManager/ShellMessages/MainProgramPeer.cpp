/*
 * Decides whether a pipe client is the main program. The constructor resolves the expected file
 * once, and Admits then requires the pipe name, the effective user and the image path to match.
 */
#include "NuExplorer/ExplorerManager/ShellMessages/MainProgramPeer.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "Platform/Win32/PathMap.h"

namespace {

constexpr char16_t kMainPipeName[] = u"TavvoKelmoDriveMain";

// A program's real path (links resolved) in Windows form; empty when it
// does not exist.
CString RealProgramPath(const CString& path) {
  std::string native;
  if (Platform::ToNativePath(path.View(), native) != 0) return CString();
  char resolved[PATH_MAX];
  if (!::realpath(native.c_str(), resolved)) return CString();
  return CString(Platform::FromNativePath(resolved).c_str());
}

}  // namespace

MainProgramPeer::MainProgramPeer(const CString& program) : m_program(RealProgramPath(program)) {}

bool MainProgramPeer::Admits(const OrbPipe::PipeClientIdentity& client, std::u16string_view name) const {
  if (name != kMainPipeName) return false;
  if (client.uid != static_cast<ULONG>(::geteuid())) return false;
  // Without the first test, an unresolved program would equal a client whose image path is empty.
  return !m_program.IsEmpty() && client.imagePath == m_program;
}
