// The main program's pipe in a test: a real pipe server under the main
// pipe's name that keeps every frame it receives and answers each request
// (a frame with a request id) with the bytes it was given, by default an
// attribute record written by the hub's classes, or with what a replier
// makes of the request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "NuExplorer/ExplorerManager/ShellMessages/ShellItemAttribute.h"
#include "Platform/MFC/Archive.h"
#include "Platform/MFC/MemFile.h"
#include "pipe/OrbPipeServer.h"

namespace shell_test {

using FrameBytes = std::vector<BYTE>;

struct Frame {
  UINT32 command = 0;
  std::u16string session;
  FrameBytes payload;
};

inline FrameBytes AttributeBytes(const ShellItemAttribute& record) {
  CMemFile file(1024);
  CArchive ar(&file, CArchive::store, 4096);
  ShellItemAttribute copy = record;
  copy.Serialize(ar);
  ar.Close();
  const auto size = static_cast<UINT>(file.GetLength());
  BYTE* bytes = file.Detach();
  FrameBytes out(bytes, bytes + size);
  std::free(bytes);
  return out;
}

class MainPipeStandIn {
 public:
  MainPipeStandIn() {
    EXPECT_EQ(m_server.Start(
                  u"TavvoKelmoDriveMain",
                  [this](UINT32 command, std::u16string_view session, OrbPipe::OverlappedSession* peer,
                         std::span<const BYTE> payload) {
                    FrameBytes reply;
                    Replier replier;
                    {
                      std::lock_guard<std::mutex> guard(m_lock);
                      m_frames.push_back(
                          Frame{command, std::u16string(session), FrameBytes(payload.begin(), payload.end())});
                      reply = m_reply;
                      replier = m_replier;
                      m_changed.notify_all();
                    }
                    if (replier) reply = replier(FrameBytes(payload.begin(), payload.end()));
                    if (command != 0) m_server.Send(peer, reply.data(), static_cast<UINT32>(reply.size()), command);
                  },
                  nullptr, nullptr),
              0u);
    SetReply(ShellItemAttribute());
  }
  ~MainPipeStandIn() { m_server.Stop(); }

  using Replier = std::function<FrameBytes(const FrameBytes& request)>;

  void SetReply(const ShellItemAttribute& record) { SetReplyBytes(AttributeBytes(record)); }
  // Answers each request with what the replier makes of it; null restores
  // the fixed reply.
  void SetReplier(Replier replier) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_replier = std::move(replier);
  }
  void SetReplyBytes(FrameBytes bytes) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_reply = std::move(bytes);
  }
  bool WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::seconds(20), [&] { return m_frames.size() >= count; });
  }
  std::vector<Frame> Frames() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_frames;
  }

 private:
  OrbPipe::OrbPipeServer m_server;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Frame> m_frames;
  FrameBytes m_reply;
  Replier m_replier;
};

}  // namespace shell_test
