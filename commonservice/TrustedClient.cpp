#include "commonservice/TrustedClient.h"

#include <string>

#include "Platform/Pipe/Pipe.h"
#include "Platform/Shell/Session.h"
#include "Platform/Win32/File.h"
#include "codesign/SignerNames.h"
#include "codesign/VerifyCodeSign.h"

namespace {

constexpr char16_t kDeletedMark[] = u" (deleted)";

bool EndsWith(const CString& text, std::u16string_view tail) {
  const std::u16string_view whole(text.GetString(), static_cast<std::size_t>(text.GetLength()));
  return whole.size() >= tail.size() && whole.substr(whole.size() - tail.size()) == tail;
}

}  // namespace

bool IsActiveSessionUser(ULONG uid) {
  PWTS_SESSION_INFOW sessions = nullptr;
  DWORD count = 0;
  if (!WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count)) return false;
  bool found = false;
  for (DWORD i = 0; i < count && !found; ++i) {
    if (sessions[i].State != WTSActive) continue;
    HANDLE token = nullptr;
    if (!WTSQueryUserToken(sessions[i].SessionId, &token)) continue;
    const auto user = Platform::GetTokenUser(token);
    found = user && user->uid == uid;
    CloseHandle(token);
  }
  WTSFreeMemory(sessions);
  return found;
}

bool IsTrustedClientImage(const OrbPipe::PipeClientIdentity& client) {
  if (!IsActiveSessionUser(client.uid)) return false;
  // A program whose file was deleted after it started has no file to check.
  if (client.imagePath.IsEmpty() || EndsWith(client.imagePath, kDeletedMark)) return false;
  // The content is read from the very file the process ran when it
  // connected, pinned then; a process that has run another program since,
  // or shares its end of the pipe with another process, has none. The
  // signature lies beside the path.
  HANDLE file = client.pipe ? Platform::OpenNamedPipeClientImage(client.pipe) : INVALID_HANDLE_VALUE;
  if (file == INVALID_HANDLE_VALUE) return false;
  const std::u16string image(client.imagePath.GetString(), static_cast<std::size_t>(client.imagePath.GetLength()));
  const DWORD result = VerifyCodeSign(image, file, codesign::MakersSignerNames());
  CloseHandle(file);
  return result == 0;
}
