/*
 * Keeps this process's drive information and a short-lived attribute cache, and talks to the main
 * program in both directions. Pushes arrive on the object's own pipe and change m_information;
 * requests leave on the main pipe under the own pipe's name. QueryAttribute tests the path's drive
 * against the pushed information, then looks in the cache, and only then sends a request. A thread
 * erases expired entries until the destructor signals it.
 */
#include "overlayicon/OverlayIconData.h"

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "NuExplorer/ExplorerManager/ShellMessages/ShellExtensionMessage.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ShellMessageEnvelope.h"
#include "OrbCommon/ModulePath.h"
#include "OrbCommon/PathUtil.h"
#include "Platform/MFC/Archive.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Win32/Tick.h"
#include "overlayicon/OverlayPush.h"
#include "pipe/PipeClient.h"
#include "pipe/PipeFrame.h"

namespace {

constexpr int kSlots = 8;
constexpr DWORD kTransactTimeoutMs = 10000;
constexpr DWORD kPurgeIntervalMs = 10000;
constexpr ULONGLONG kCacheLifeMs = 1000;

std::vector<BYTE> OverlayMessage(const char16_t* command, const std::function<void(CArchive&)>& body) {
  return WriteShellExtensionMessage(ShellMessage::kOverlayMagic, command, body);
}

}  // namespace

COverlayIconData::COverlayIconData() : COverlayIconData(OrbCommon::GetThisModuleDirPath(kMainProgram)) {}

COverlayIconData::COverlayIconData(const CString& mainProgram) : m_mainProgram(mainProgram) {
  // Set before any Start, so no peer is served unchecked. A refused peer is counted here because
  // its messages do not get as far as OnPipeMessage, which counts the others.
  m_server.SetSessionCheck([this](const OrbPipe::PipeClientIdentity& client, std::u16string_view name) {
    const bool admitted = AdmitPeer(client, name);
    if (!admitted) CountPipeMessage();
    return admitted;
  });
  // Takes the first free name: when OverlayIcon_0 and OverlayIcon_1 are refused, this process
  // serves OverlayIcon_2. When all are refused, m_sessionName stays empty.
  for (int slot = 0; slot < kSlots; ++slot) {
    const std::u16string name = u"OverlayIcon_" + Platform::Utf8ToUtf16(std::to_string(slot));
    const UINT32 started = m_server.Start(
        name,
        [this](UINT32 command, std::u16string_view session, OrbPipe::OverlappedSession* peer,
               std::span<const BYTE> payload) { OnPipeMessage(command, session, peer, payload); },
        nullptr, nullptr);
    if (started == 0) {
      m_sessionName = CString(name.c_str());
      break;
    }
  }
  // Without the event no thread is started; old entries then stay in the map until they are
  // overwritten, but QueryAttribute still ignores them by age.
  m_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (m_stopEvent) m_purge = std::thread([this] { PurgeThread(); });
}

COverlayIconData::~COverlayIconData() {
  m_server.Stop();
  m_sessionName.Empty();
  // The event must be set before the join, since the thread otherwise goes on waiting, and closed
  // only after it, since the thread waits on the handle.
  if (m_stopEvent) SetEvent(m_stopEvent);
  if (m_purge.joinable()) m_purge.join();
  if (m_stopEvent) CloseHandle(m_stopEvent);
}

bool COverlayIconData::AdmitPeer(const OrbPipe::PipeClientIdentity& client, std::u16string_view name) const {
  return m_mainProgram.Admits(client, name);
}

void COverlayIconData::Start() {
  try {
    OrbCommon::CLockGuard guard(&m_pipeLock);
    OrbPipe::PipeClient client;
    if (client.Connect(kMainPipeName, m_sessionName.Str(), 0, nullptr) != 0) return;
    const std::vector<BYTE> message = OverlayMessage(ShellMessage::kOverlayIconStart, nullptr);
    client.m_channel.Send(message.data(), static_cast<UINT32>(message.size()), OrbPipe::kFrameKindData, 0);
    client.Close();
  } catch (...) {
    // Nothing may leave an extension's entry points.
  }
}

std::pair<bool, ShellItemAttribute> COverlayIconData::QueryAttribute(const CString& path) {
  try {
    // The drive is compared in upper case, but the cache key below keeps the path as given, so
    // "w:\a" and "W:\a" test the same drive and have separate entries.
    const CString drive = OrbCommon::GetPathPart(path, 1).MakeUpper();
    if (!m_information.IsListed(drive, 0) && !m_information.IsListed(drive, 1)) return {false, ShellItemAttribute()};

    // Held from the lookup to the store: a second caller asking about the same item waits here and
    // then finds the first one's answer in the cache.
    OrbCommon::CLockGuard guard(&m_pipeLock);
    const std::u16string key = path.Str();
    {
      std::lock_guard<std::mutex> cache(m_cacheLock);
      const auto it = m_cache.find(key);
      // An entry stored at tick 5000 still answers at 5999 and is stale at 6000.
      if (it != m_cache.end() && GetTickCount64() - it->second.stamp < kCacheLifeMs) return {true, it->second.record};
    }
    ShellItemAttribute record;
    bool answered = false;
    OrbPipe::PipeClient client;
    if (client.Connect(kMainPipeName, m_sessionName.Str(), 0, nullptr) == 0) {
      const std::vector<BYTE> message =
          OverlayMessage(ShellMessage::kOverlayIconQueryAttribute, [&](CArchive& ar) { ar << path; });
      BYTE* reply = nullptr;
      UINT32 length = 0;
      if (client.Transact(message.data(), static_cast<UINT32>(message.size()), &reply, &length,
                          kTransactTimeoutMs) == 0) {
        // An unreadable reply is a failed query: the defaults stand.
        if (const auto read = ReadShellItemAttribute({reply, length})) {
          record = *read;
          answered = true;
        }
        ::operator delete(reply);
      }
      client.Close();
    }
    // Stored after a failed request too, so that the next questions about the item within the
    // second do not each wait up to ten seconds for a reply.
    StoreAttribute(path, record);
    return {answered, record};
  } catch (...) {
    return {false, ShellItemAttribute()};
  }
}

void COverlayIconData::StoreAttribute(const CString& path, const ShellItemAttribute& record) {
  std::lock_guard<std::mutex> cache(m_cacheLock);
  m_cache[path.Str()] = Entry{record, GetTickCount64()};
}

void COverlayIconData::OnPipeMessage(UINT32, std::u16string_view sessionName, OrbPipe::OverlappedSession*,
                                     std::span<const BYTE> payload) {
  // Only a session named like the main pipe can change the information. Counting comes last, so a
  // caller released by WaitForPipeMessages finds the push already applied.
  if (sessionName == kMainPipeName) ApplyOverlayPush(m_information, payload);
  CountPipeMessage();
}

void COverlayIconData::PurgeThread() {
  // A timeout means ten seconds without a stop; a set event or a failed wait ends the thread. The
  // purge only limits memory, as readers check the age themselves.
  while (WaitForSingleObject(m_stopEvent, kPurgeIntervalMs) == WAIT_TIMEOUT) {
    const ULONGLONG now = GetTickCount64();
    std::lock_guard<std::mutex> cache(m_cacheLock);
    std::erase_if(m_cache, [now](const auto& entry) { return now - entry.second.stamp >= kCacheLifeMs; });
  }
}

void COverlayIconData::CountPipeMessage() {
  std::lock_guard<std::mutex> guard(m_seenLock);
  ++m_seen;
  m_seenChanged.notify_all();
}

bool COverlayIconData::WaitForPipeMessages(std::size_t count, DWORD timeoutMs) {
  // The count is a total since construction, so the wait returns at once when that many have
  // already come.
  std::unique_lock<std::mutex> guard(m_seenLock);
  return m_seenChanged.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_seen >= count; });
}
