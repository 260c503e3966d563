/*
 * Decides which programs may use which pipe names, in both directions. ProgramsFor turns a name
 * into the real paths of its permitted programs, and Admit looks for the client's image among
 * them. IsShellExtensionServer makes the same test on the server end of an outgoing channel. Both
 * first require the peer to run under this process's effective user.
 */
#include "NuExplorer/ExplorerManager/MainPipePeers.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "NuCommon/ApplicationIni.h"
#include "OrbCommon/ModulePath.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "pipe/PipeChannel.h"

namespace {

constexpr std::u16string_view kShellPrefixes[] = {u"KelmoDriveThumbnailProvider_", u"Recycle_", u"ContextMenu_",
                                                  u"OverlayIcon_"};
constexpr std::u16string_view kSelfPrefixes[] = {u"CommandLine_", u"AntiDuplicate_"};
constexpr std::u16string_view kUIPrefix = u"TAVVO_KELMO_DRIVE_UI";

// The real path of a program (links resolved), in Windows form; empty
// when it does not exist. A path that begins with "/" is a native one.
CString RealProgramPath(const CString& path) {
  std::string native;
  if (!path.IsEmpty() && path[0] == u'/')
    native = Platform::Utf16ToUtf8(path.View());
  else if (Platform::ToNativePath(path.Str(), native) != 0)
    return CString();
  char resolved[PATH_MAX];
  if (!::realpath(native.c_str(), resolved)) return CString();
  // Converting back to Windows form lets the result be compared directly with the image path a
  // peer reports.
  return CString(Platform::FromNativePath(resolved).c_str());
}

bool StartsWith(std::u16string_view name, std::u16string_view prefix) { return name.substr(0, prefix.size()) == prefix; }

bool Contains(const std::vector<CString>& programs, const CString& image) {
  // A peer whose program could not be determined matches nothing.
  if (image.IsEmpty()) return false;
  for (const CString& program : programs)
    if (program == image) return true;
  return false;
}

}  // namespace

MainPipePeers::MainPipePeers(CString programFolder) : m_programFolder(std::move(programFolder)) {
  if (m_programFolder.IsEmpty()) m_programFolder = OrbCommon::GetModuleDirPath(CString());
  // InProgramFolder simply appends the name, so the separator must already be there: "C:\Apps"
  // becomes "C:\Apps\".
  if (!m_programFolder.IsEmpty() && m_programFolder[m_programFolder.GetLength() - 1] != u'\\') m_programFolder += u'\\';
}

CString MainPipePeers::InProgramFolder(const CString& name) const { return m_programFolder + name; }

std::vector<CString> MainPipePeers::ShellHosts() const {
  CString setting = NuUtility::ReadApplicationIni(u"IPC", u"ShellHostPrograms", CString());
  // Trim works in place, so a setting of blanks alone also falls back to the default host.
  if (setting.Trim().IsEmpty()) setting = kShellHostProgram;
  std::vector<CString> hosts;
  int start = 0;
  for (;;) {
    CString entry = setting.Tokenize(u";", start);
    // Tokenize sets start to -1 once no token is left; the token returned with it is not an entry.
    if (start < 0) break;
    entry.Trim();
    // Blank entries are skipped: "HostA; ;C:\Tools\HostB" gives HostA in the program folder and
    // the full path of HostB.
    if (entry.IsEmpty()) continue;
    // A bare name lies in the program folder; anything else is a full path.
    const bool bare = entry.Find(u'\\') < 0 && entry.Find(u'/') < 0;
    const CString path = RealProgramPath(bare ? InProgramFolder(entry) : entry);
    // A program that does not exist has no real path and is left out, without affecting the other
    // entries.
    if (!path.IsEmpty()) hosts.push_back(path);
  }
  return hosts;
}

std::vector<CString> MainPipePeers::ProgramsFor(std::u16string_view name) const {
  for (std::u16string_view prefix : kShellPrefixes)
    if (StartsWith(name, prefix)) return ShellHosts();
  for (std::u16string_view prefix : kSelfPrefixes) {
    if (!StartsWith(name, prefix)) continue;
    // If the program's own path cannot be resolved, the list is empty and the name is refused to
    // everyone.
    const CString self = RealProgramPath(OrbCommon::GetModuleFilePath());
    return self.IsEmpty() ? std::vector<CString>{} : std::vector<CString>{self};
  }
  if (StartsWith(name, kUIPrefix)) {
    const CString ui = RealProgramPath(InProgramFolder(kUIProgram));
    return ui.IsEmpty() ? std::vector<CString>{} : std::vector<CString>{ui};
  }
  // An unknown name gets an empty list, which makes Admit refuse it.
  return {};
}

bool MainPipePeers::Admit(const OrbPipe::PipeClientIdentity& client, std::u16string_view name) const {
  if (client.uid != static_cast<ULONG>(::geteuid())) return false;
  return Contains(ProgramsFor(name), client.imagePath);
}

bool MainPipePeers::IsShellExtensionServer(const OrbPipe::PipeChannel& channel) const {
  ULONG pid = 0, uid = 0;
  std::u16string image;
  if (!channel.GetServerIdentity(&pid, &uid, &image)) return false;
  if (uid != static_cast<ULONG>(::geteuid())) return false;
  return Contains(ShellHosts(), CString(image.c_str()));
}
