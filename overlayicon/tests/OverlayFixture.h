// A main program in this process for the overlay extension's tests: a real
// pipe server under the main pipe's name that keeps every frame, answers
// attribute queries with a record written by the hub's classes, and pushes
// drive information into the extension's own pipe.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NuExplorer/ExplorerManager/ShellMessages/ExplorerInformation.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ShellItemAttribute.h"
#include "OrbCommon/ModulePath.h"
#include "Platform/MFC/Archive.h"
#include "Platform/MFC/MemFile.h"
#include "Platform/Pipe/Pipe.h"
#include "overlayicon/OverlayIconData.h"
#include "pipe/OrbPipeServer.h"
#include "pipe/PipeClient.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

namespace overlay_test {

using Bytes = std::vector<BYTE>;

struct Frame {
  UINT32 command = 0;
  std::u16string session;
  Bytes payload;
};

inline Bytes AttributeBytes(const ShellItemAttribute& record) {
  CMemFile file(1024);
  CArchive ar(&file, CArchive::store, 4096);
  ShellItemAttribute copy = record;
  copy.Serialize(ar);
  ar.Close();
  const auto size = static_cast<UINT>(file.GetLength());
  BYTE* bytes = file.Detach();
  Bytes out(bytes, bytes + size);
  std::free(bytes);
  return out;
}

class MainProgram {
 public:
  MainProgram() {
    EXPECT_EQ(m_server.Start(
                  kMainPipeName,
                  [this](UINT32 command, std::u16string_view session, OrbPipe::OverlappedSession* peer,
                         std::span<const BYTE> payload) {
                    Bytes reply;
                    {
                      std::lock_guard<std::mutex> guard(m_lock);
                      m_frames.push_back(Frame{command, std::u16string(session), Bytes(payload.begin(), payload.end())});
                      reply = m_reply;
                      m_changed.notify_all();
                    }
                    if (command != 0) m_server.Send(peer, reply.data(), static_cast<UINT32>(reply.size()), command);
                  },
                  nullptr, nullptr),
              0u);
    SetReply(ShellItemAttribute());
  }
  ~MainProgram() { m_server.Stop(); }

  void SetReply(const ShellItemAttribute& record) { SetReplyBytes(AttributeBytes(record)); }
  void SetReplyBytes(Bytes bytes) {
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
  Bytes m_reply;
};

// Drive roots for a push: the company drive's and another type's.
struct Drives {
  std::vector<CString> company;
  std::vector<CString> personal;
  std::vector<CString> other;  // the second list
};

inline Bytes SetPacket(const Drives& drives, INT32 magic = 108) {
  CExplorerInformation info;
  for (const CString& root : drives.company) info.m_KelmoDriveRoots.AddTail(root);
  for (const CString& root : drives.personal) info.m_QuilletRoots.AddTail(root);
  for (const CString& root : drives.other) info.m_OneDriveRoots.AddTail(root);
  CMemFile file(1024);
  CArchive ar(&file, CArchive::store, 4096);
  ar << magic << CString(u"OVERLAYICON_SET");
  info.SerializeSnapshot(ar);
  ar.Close();
  const auto size = static_cast<UINT>(file.GetLength());
  BYTE* bytes = file.Detach();
  Bytes out(bytes, bytes + size);
  std::free(bytes);
  return out;
}

class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_runtime = std::make_unique<testsupport::TempDir>("kd-overlay-run");
    m_env = std::make_unique<testsupport::ScopedEnv>("XDG_RUNTIME_DIR", m_runtime->Path().c_str());
    m_main = std::make_unique<MainProgram>();
  }
  void TearDown() override {
    m_data.reset();
    m_main.reset();
    m_env.reset();
    m_runtime.reset();
  }
  // The extension, taking pushes from this test program unless told another.
  COverlayIconData& Data(const CString& mainProgram = OrbCommon::GetModuleFilePath()) {
    m_data = std::make_unique<COverlayIconData>(mainProgram);
    return *m_data;
  }
  // Sends bytes into the extension's own pipe as `session` and waits until
  // the extension has seen them.
  void Push(const Bytes& bytes, const std::u16string& session = kMainPipeName) {
    OrbPipe::PipeClient client;
    ASSERT_EQ(client.Connect(m_data->SessionName().Str(), session, 0, nullptr), 0u);
    // A refused peer may find the pipe closed already: what counts is that
    // the extension saw it.
    client.m_channel.Send(bytes.data(), static_cast<UINT32>(bytes.size()), OrbPipe::kFrameKindData, 0);
    ASSERT_TRUE(m_data->WaitForPipeMessages(++m_pushes, 20000));
    client.Close();
  }
  std::size_t Queries() {
    std::size_t n = 0;
    for (const Frame& frame : m_main->Frames()) n += frame.command != 0;
    return n;
  }

  std::unique_ptr<testsupport::TempDir> m_runtime;
  std::unique_ptr<testsupport::ScopedEnv> m_env;
  std::unique_ptr<MainProgram> m_main;
  std::unique_ptr<COverlayIconData> m_data;
  std::size_t m_pushes = 0;
};

}  // namespace overlay_test
