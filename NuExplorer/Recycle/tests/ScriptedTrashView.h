// A trash view as the tests script it: serves "Recycle_<slot>", answers
// "GET_VIEWCOUNT" with its item count (or stays silent), and keeps every
// message it receives; and a client that sends the view's requests to the
// main pipe.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "NuExplorer/Recycle/ArchiveMessage.h"
#include "NuExplorer/Recycle/RecycleAgent.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ShellMessageEnvelope.h"
#include "NuExplorer/ExplorerManager/ShellMessages/TrashMessages.h"
#include "Platform/MFC/Archive.h"
#include "Platform/MFC/MemFile.h"
#include "Platform/MFC/ObList.h"
#include "pipe/OrbPipeServer.h"
#include "pipe/PipeClient.h"

namespace recycle_test {

using Bytes = std::vector<BYTE>;

// One message as the view reads it.
struct ViewMessage {
  INT32 magic = 0;
  CString root;
  INT32 cloudType = 0;
  CString command;
  Bytes bytes;  // the whole message
};

// Reads the envelope off an archive.
inline void SkipEnvelope(CArchive& ar) {
  INT32 magic = 0, cloudType = 0;
  CString root, command;
  ar >> magic >> root >> cloudType >> command;
}

inline ViewMessage ReadEnvelope(const Bytes& bytes) {
  ViewMessage message;
  CMemFile file(const_cast<BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()));
  CArchive ar(&file, CArchive::load, 4096);
  ar >> message.magic >> message.root >> message.cloudType >> message.command;
  message.bytes = bytes;
  return message;
}

// The content of a "VIEW_REFRESH".
struct TrashPage {
  INT32 total = 0;
  INT64 size = 0;
  INT32 cycle = 0;
  std::vector<CString> keys;
};

inline TrashPage ReadPage(const Bytes& bytes) {
  TrashPage page;
  CMemFile file(const_cast<BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()));
  CArchive ar(&file, CArchive::load, 4096);
  SkipEnvelope(ar);
  CTrashInfo info;
  CObList list;
  ar >> page.total;
  info.Serialize(ar);
  list.Serialize(ar);
  page.size = info.m_llTrashSize;
  page.cycle = info.m_nRetentionCycle;
  while (!list.IsEmpty()) {
    CObject* item = list.RemoveHead();
    if (auto* trash = dynamic_cast<CQuilletTrash*>(item)) page.keys.push_back(trash->m_strResourceKey);
    delete item;
  }
  return page;
}

class ScriptedTrashView {
 public:
  // count < 0: never answers "GET_VIEWCOUNT".
  // print: each message's command goes to standard output as it comes.
  ScriptedTrashView(int slot, int count, bool print = false) : m_count(count), m_print(print) {
    m_name = u"Recycle_" + std::u16string(CString(std::to_string(slot).c_str()).Str());
    m_started = m_server.Start(
        m_name,
        [this](UINT32 command, std::u16string_view, OrbPipe::OverlappedSession* session, std::span<const BYTE> payload) {
          Received(command, session, Bytes(payload.begin(), payload.end()));
        },
        nullptr, nullptr);
  }
  ~ScriptedTrashView() { m_server.Stop(); }
  bool Started() const { return m_started == 0; }

  std::vector<ViewMessage> Messages() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_messages;
  }
  int Count(const char16_t* command) {
    std::lock_guard<std::mutex> guard(m_lock);
    int n = 0;
    for (const ViewMessage& m : m_messages) n += m.command == command;
    return n;
  }
  bool WaitFor(const char16_t* command, int count, int ms = 20000) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(ms), [&] {
      int n = 0;
      for (const ViewMessage& m : m_messages) n += m.command == command;
      return n >= count;
    });
  }

 private:
  void Received(UINT32 command, OrbPipe::OverlappedSession* session, Bytes bytes) {
    ViewMessage message;
    try {
      message = ReadEnvelope(bytes);
    } catch (const CArchiveException&) {
      return;
    }
    if (message.command == kRecycleViewCount && m_count >= 0) {
      const Bytes reply = ArchiveMessage([&](CArchive& ar) {
        ar << ShellMessage::kTrashViewMagic << message.root << message.command << static_cast<INT32>(m_count);
      });
      m_server.Send(session, reply.data(), static_cast<UINT32>(reply.size()), command);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_print) {
      std::printf("frame %s\n", CStringA(message.command).GetString());
      std::fflush(stdout);
    }
    m_messages.push_back(std::move(message));
    m_changed.notify_all();
  }

  int m_count;
  bool m_print;
  std::u16string m_name;
  OrbPipe::OrbPipeServer m_server;
  UINT32 m_started = 1;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<ViewMessage> m_messages;
};

// A request of the trash view: the envelope (magic, root, cloud type,
// command), the value, then what `payload` writes.
inline Bytes ViewRequest(const CString& root, const char16_t* command, INT32 value,
                         const std::function<void(CArchive&)>& payload = nullptr) {
  return ArchiveMessage([&](CArchive& ar) {
    ar << ShellMessage::kTrashViewMagic << root << static_cast<INT32>(10) << CString(command) << value;
    if (payload) payload(ar);
  });
}

}  // namespace recycle_test
