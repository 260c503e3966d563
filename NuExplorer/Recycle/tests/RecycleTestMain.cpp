// The test program doubles as a trash view of another program: with
// KD_RECYCLE_HELPER=view:<slot>:<count> it serves "Recycle_<slot>",
// prints "ready", and "frame <command>" for each message it receives; with
// KD_RECYCLE_HELPER=client:<hex> it sends the request to the main pipe as
// "Recycle_1" and prints "sent".
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "NuExplorer/Recycle/tests/ScriptedTrashView.h"

namespace {

int ServeView(int slot, int count) {
  recycle_test::ScriptedTrashView view(slot, count, true);
  if (!view.Started()) return 50;
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) ::pause();  // until the test stops it
}

int SendRequest(const std::string& hex) {
  std::vector<BYTE> request;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    request.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  OrbPipe::PipeClient pipe;
  if (pipe.Connect(u"TavvoKelmoDriveMain", u"Recycle_1", 10000, nullptr) != 0) return 51;
  pipe.m_channel.Send(request.data(), static_cast<UINT32>(request.size()), OrbPipe::kFrameKindData, 1);
  pipe.Close();
  std::printf("sent\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* spec = std::getenv("KD_RECYCLE_HELPER")) {
    const std::string text(spec);
    const std::size_t a = text.find(':'), b = text.find(':', a + 1);
    if (text.substr(0, a) == "client") return SendRequest(text.substr(a + 1));
    if (text.substr(0, a) == "view") return ServeView(std::stoi(text.substr(a + 1, b - a - 1)), std::stoi(text.substr(b + 1)));
    return 40;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
