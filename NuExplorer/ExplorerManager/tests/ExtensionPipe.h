// A pipe server in the test's process standing in for a shell extension:
// keeps every frame it receives, with its client's name and command.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "Platform/Pipe/Pipe.h"
#include "pipe/OrbPipeServer.h"

namespace hub_test {

// The three vectors run in parallel: entry i of each belongs to the same frame, since the handler
// appends to all of them under one lock.
class ExtensionPipe {
 public:
  using Frame = std::vector<BYTE>;

  // The members are initialised before the server starts, so the handler may run while this
  // constructor is still going on.
  explicit ExtensionPipe(std::u16string name) : m_name(std::move(name)) {
    EXPECT_EQ(m_server.Start(
                  m_name,
                  [this](UINT32 command, std::u16string_view client, OrbPipe::OverlappedSession*,
                         std::span<const BYTE> payload) {
                    std::lock_guard<std::mutex> guard(m_lock);
                    // The payload and client name arrive as views, so they are copied to outlast
                    // the call.
                    m_frames.emplace_back(payload.begin(), payload.end());
                    m_clients.emplace_back(client);
                    m_commands.push_back(command);
                    m_changed.notify_all();
                  },
                  nullptr, nullptr),
              0u);
    EXPECT_TRUE(WaitNamedPipeW((u"\\\\.\\pipe\\" + m_name).c_str(), 10000));
  }
  // Counts frames since construction, not since the last wait: after WaitFor(1), the next frame
  // needs WaitFor(2). Returns false after 20 seconds.
  bool WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::seconds(20), [&] { return m_frames.size() >= count; });
  }
  // Returns a copy, as do the two getters below; a frame arriving between calls can make their
  // lengths differ.
  std::vector<Frame> Frames() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_frames;
  }
  std::vector<std::u16string> Clients() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_clients;
  }
  std::vector<UINT32> Commands() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_commands;
  }

 private:
  std::u16string m_name;
  OrbPipe::OrbPipeServer m_server;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Frame> m_frames;
  std::vector<std::u16string> m_clients;
  std::vector<UINT32> m_commands;
};

}  // namespace hub_test
