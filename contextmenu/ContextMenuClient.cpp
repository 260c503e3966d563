/*
 * Talks to the main program over a pipe, with one connection per request. RightClick and
 * QueryAttribute wait for a reply through Transact and parse it, while InvokeCommand only sends.
 * In these three, failures and exceptions become false or a default record. The drive checks
 * answer from m_information, which RightClick refreshes, so they reflect the last reply that was
 * applied.
 */
#include "contextmenu/ContextMenuClient.h"

#include <functional>
#include <vector>

#include "NuExplorer/ExplorerManager/ShellMessages/ShellExtensionMessage.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ShellMessageEnvelope.h"
#include "contextmenu/ContextMenuReplies.h"
#include "OrbCommon/PathUtil.h"
#include "Platform/MFC/Archive.h"
#include "Platform/Text/CodePage.h"
#include "pipe/PipeClient.h"
#include "pipe/PipeFrame.h"

namespace {

constexpr char16_t kMainPipe[] = u"TavvoKelmoDriveMain";
constexpr DWORD kTransactTimeoutMs = 10000;

std::vector<BYTE> Message(const char16_t* command, const std::function<void(CArchive&)>& body) {
  return WriteShellExtensionMessage(ShellMessage::kContextMenuMagic, command, body);
}

// One request and its reply; false when connecting, sending or waiting
// failed. The reply is ::operator new'd, the caller frees it.
bool Transact(const std::vector<BYTE>& message, BYTE** reply, UINT32* length) {
  OrbPipe::PipeClient client;
  if (client.Connect(kMainPipe, kContextMenuSession, 0, nullptr) != 0) return false;
  const bool ok =
      client.Transact(message.data(), static_cast<UINT32>(message.size()), reply, length, kTransactTimeoutMs) == 0;
  client.Close();
  return ok;
}

}  // namespace

bool ContextMenuClient::RightClick() {
  try {
    BYTE* reply = nullptr;
    UINT32 length = 0;
    // A right-click carries no arguments, hence the null body.
    if (!Transact(Message(ShellMessage::kContextMenuRightClick, nullptr), &reply, &length)) return false;
    // ApplyRightClickReply catches its own exceptions, so the reply buffer is freed after a
    // malformed answer too.
    const bool ok = ApplyRightClickReply(m_information, {reply, length});
    ::operator delete(reply);
    return ok;
  } catch (...) {
    return false;
  }
}

std::pair<bool, ShellItemAttribute> ContextMenuClient::QueryAttribute(const CString& path) {
  try {
    if (!IsOnCompanyDrive(path)) return {false, ShellItemAttribute()};
    BYTE* reply = nullptr;
    UINT32 length = 0;
    if (!Transact(Message(ShellMessage::kContextMenuQueryAttribute, [&](CArchive& ar) { ar << path; }), &reply,
                  &length))
      return {false, ShellItemAttribute()};
    const std::optional<ShellItemAttribute> record = ReadShellItemAttribute({reply, length});
    ::operator delete(reply);
    // A reply that cannot be parsed is reported like no reply, so callers need to test just the
    // first member.
    if (!record) return {false, ShellItemAttribute()};
    return {true, *record};
  } catch (...) {
    return {false, ShellItemAttribute()};
  }
}

bool ContextMenuClient::InvokeCommand(INT32 itemId) {
  try {
    std::vector<BYTE> message;
    {
      // The lock spans setting the id and serializing, so the message holds one consistent
      // selection. It is released before the pipe is opened, so a slow connection does not hold up
      // code filling the selection.
      OrbCommon::CLockGuard guard(&m_selectionLock);
      m_selection.m_nCommandId = itemId;
      message = Message(ShellMessage::kContextMenuInvokeCommand, [&](CArchive& ar) { m_selection.Serialize(ar); });
    }
    OrbPipe::PipeClient client;
    if (client.Connect(kMainPipe, kContextMenuSession, 0, nullptr) != 0) return false;
    // No reply is awaited: true means the bytes were sent, not that the command was carried out.
    const bool sent =
        client.m_channel.Send(message.data(), static_cast<UINT32>(message.size()), OrbPipe::kFrameKindData, 0) == 0;
    client.Close();
    return sent;
  } catch (...) {
    return false;
  }
}

void ContextMenuClient::SetDirectory(const CStringA& text) {
  // Takes the same lock as InvokeCommand, so the folder cannot change while the selection is being
  // serialized.
  OrbCommon::CLockGuard guard(&m_selectionLock);
  m_selection.m_strFolder = CString(Platform::AnsiToUtf16(text.View()).c_str());
}

bool ContextMenuClient::IsOnCompanyDrive(const CString& path) {
  return m_information.IsListed(OrbCommon::GetPathPart(path, 1), 1);
}

bool ContextMenuClient::HasNoCompanyDrive() {
  // The root list is read under the information's own lock, which is separate from
  // m_selectionLock.
  OrbCommon::CLockGuard guard(&m_information.m_Lock);
  return m_information.m_KelmoDriveRoots.IsEmpty();
}
