// The pipe tests' main: runs the tests, or one helper mode when started as a
// helper. Modes (fields separated by ':'; KEY empty for plain frames):
//   hello:PIPE:SESSION:KEY  a channel client: connects, sends command 7 "xyz", leaves
//   feed:PIPE:KEY           a server that writes a fixed series of frames, then the
//                           end marks 98 (plain) and 99 (enciphered)
//   sink:PIPE               a server that reads the hello frame and one byte more,
//                           prints sending, and never reads again
//   reply:PIPE:KEY:LOG      a server answering each data frame with "re:" + payload
//                           (a payload starting "slow" after 300 ms; several
//                           frames of one read answered last first); each
//                           payload is appended to LOG when given. With the
//                           key "service" it answers as the common service
//                           does: status 0, but 5 for a payload naming
//                           "Refused", 18001 for "Malformed", and "re:" +
//                           payload for "Garbled"
//   serve:PIPE:KEY          an OrbPipeServer answering each frame with "re:" + payload
//   csclient:EQUAL          runs the common-service client's calls and prints
//                           their results (EQUAL: the "same" value is preset)
//   as:UID:MODE...          switches to the user first
// A KEY of "service" is the common service's pipe key.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Platform/Registry/Registry.h"
#include "PipeTestSupport.h"
#include "pipe/OrbCommonServiceClient.h"
#include "pipe/OrbPipeServer.h"
#include "pipe/PipeChannel.h"
#include "security/OrbAesBase64EnDecrypter.h"
#include "testsupport/TempDir.h"

namespace {

using namespace PipeTest;
using namespace OrbPipe;

std::vector<std::string> Split(const std::string& spec) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= spec.size(); ++i) {
    if (i == spec.size() || spec[i] == ':') {
      parts.push_back(spec.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

void Ready() { (void)::write(1, "R", 1); }

HANDLE Serve(const std::string& name) {
  HANDLE h = CreateNamedPipeW(PipePath(Platform::Utf8ToUtf16(name)).c_str(), PIPE_ACCESS_DUPLEX, 0, 1, 16384, 16384, 0,
                              nullptr);
  if (h == INVALID_HANDLE_VALUE) std::exit(10);
  Ready();
  if (!ConnectNamedPipe(h, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) std::exit(11);
  return h;
}

std::unique_ptr<OrbSecurity::OrbAesBase64EnDecrypter> Cipher(const std::string& key) {
  if (key.empty()) return nullptr;
  if (key == "service")
    return std::make_unique<OrbSecurity::OrbAesBase64EnDecrypter>(OrbCommonServiceClient::GetPipeKey().GetString());
  return std::make_unique<OrbSecurity::OrbAesBase64EnDecrypter>(key.c_str());
}

int CommonServiceCalls(bool equalPreset) {
  OrbCommonServiceClient client(u"TavvoKelmoDriveMain");
  std::string out;
  auto add = [&](int r) { out += std::to_string(r) + ","; };
  add(client.SetRegistryString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kd", u"Label", u"Drive \u00e4"));
  if (equalPreset) add(client.SetRegistryString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\KdSame", u"Label", u"same"));
  add(client.ResetRegistryDword(u"SOFTWARE\\Kd", u"Flag"));
  add(client.DeleteRegistryKey(u"SOFTWARE\\Kd\\Sub\\"));
  add(client.DeleteRegistryKey(u"\\\\"));
  add(client.DeleteRegistryKey(u""));
  // Replies other than status 0 are failures.
  add(client.SetRegistryString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Refused", u"Label", u"x"));
  add(client.ResetRegistryDword(u"SOFTWARE\\Malformed", u"Flag"));
  add(client.DeleteRegistryKey(u"SOFTWARE\\Garbled"));
  CStringA answer = client.Query();
  std::string text(answer.GetString(), static_cast<std::size_t>(answer.GetLength()));
  for (char& c : text)
    if (c == 0) c = '|';
  out += text;
  (void)::write(1, out.data(), out.size());
  return 0;
}

int Hello(const std::string& pipe, const std::string& session, const std::string& key) {
  std::shared_ptr<OrbSecurity::IOrbEnDecrypter> cipher = Cipher(key);
  PipeChannel channel;
  if (channel.Connect(Platform::Utf8ToUtf16(pipe), Platform::Utf8ToUtf16(session), nullptr, cipher) != 0) return 20;
  if (channel.Send(reinterpret_cast<const BYTE*>("xyz"), 3, kFrameKindData, 7) != 0) return 21;
  channel.Disconnect();
  return 0;
}

int Feed(const std::string& pipe, const std::string& key) {
  HANDLE h = Serve(pipe);
  auto cipher = Cipher(key.empty() ? "feed-key-0123456" : key);
  // Frame A, 10000 bytes, in three writes.
  std::vector<BYTE> a(10000);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<BYTE>(i * 13);
  std::vector<BYTE> frame = BuildFrame(a.data(), 10000, kFrameKindData, 11, 1, nullptr, false);
  const std::size_t cuts[] = {0, 10, 5000, frame.size()};
  for (int i = 0; i < 3; ++i) {
    WriteAll(h, std::vector<BYTE>(frame.begin() + cuts[i], frame.begin() + cuts[i + 1]));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  // B, C, D in one write.
  std::vector<BYTE> batch;
  for (auto [command, text] : {std::pair<UINT32, std::string>{21, "b"}, {22, "cc"}, {23, "ddd"}}) {
    auto f = BuildFrame(reinterpret_cast<const BYTE*>(text.data()), static_cast<UINT32>(text.size()), kFrameKindData,
                        command, 2, nullptr, false);
    batch.insert(batch.end(), f.begin(), f.end());
  }
  WriteAll(h, batch);
  // E enciphered, F plain and empty.
  WriteAll(h, BuildFrame(reinterpret_cast<const BYTE*>("secret"), 6, kFrameKindData, 31, 3, cipher.get(), true));
  WriteAll(h, BuildFrame(nullptr, 0, kFrameKindData, 41, 4, nullptr, false));
  // The end marks, 98 plain and 99 enciphered: each channel takes one.
  WriteAll(h, BuildFrame(nullptr, 0, kFrameKindData, 98, 5, nullptr, false));
  WriteAll(h, BuildFrame(reinterpret_cast<const BYTE*>("end"), 3, kFrameKindData, 99, 6, cipher.get(), true));
  ReadAll(h);
  return 0;
}

// Takes `size` bytes; false when the peer goes away first.
bool ReadExactly(HANDLE h, BYTE* out, DWORD size) {
  for (DWORD n = 0; size > 0; out += n, size -= n)
    if (!ReadFile(h, out, size, &n, nullptr) || n == 0) return false;
  return true;
}

int Sink(const std::string& pipe) {
  HANDLE h = Serve(pipe);
  // The client's hello frame, then one byte of what it sends next: the
  // sender is under way. Nothing more is read.
  BYTE header[kFrameHeaderSize];
  if (!ReadExactly(h, header, sizeof header)) return 20;
  std::vector<BYTE> rest(ReadFrameHeader(header).length + 1);
  if (!ReadExactly(h, rest.data(), static_cast<DWORD>(rest.size()))) return 21;
  (void)::write(1, "sending\n", 8);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// The common service's reply to a request text, chosen by a word in it.
std::string ServiceAnswer(const std::string& request) {
  const auto names = [&request](const char* word) { return request.find(word) != std::string::npos; };
  if (names("Garbled")) return "re:" + request;
  const char* status = names("Refused") ? "5" : names("Malformed") ? "18001" : "0";
  return std::string(R"({"errorMsg":"","protocolType":1,"responseData":"","status":)") + status + "}" +
         std::string(1, '\0');
}

int Reply(const std::string& pipe, const std::string& key, const std::string& log) {
  HANDLE h = Serve(pipe);
  auto cipher = Cipher(key);
  FrameBuffer received;
  BYTE buffer[4096];
  DWORD n = 0;
  while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    received.Append(buffer, n);
    std::vector<std::pair<UINT32, std::string>> batch;
    PipeFrameHeader header;
    std::span<const BYTE> payload;
    while (received.Front(header, payload) == FrameBuffer::Cut::kFrame) {
      if (header.kind == kFrameKindData) {
        OpenedPayload opened = OpenPayload(header, payload, cipher.get());
        std::string text(opened.bytes.begin(), opened.bytes.end());
        if (!log.empty()) std::ofstream(log, std::ios::app | std::ios::binary) << text << '\n';
        batch.emplace_back(header.command, text);
      }
      received.PopFront();
    }
    for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
      if (it->second.rfind("slow", 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const std::string answer = key == "service" ? ServiceAnswer(it->second) : "re:" + it->second;
      WriteAll(h, BuildFrame(reinterpret_cast<const BYTE*>(answer.data()), static_cast<UINT32>(answer.size()),
                             kFrameKindData, it->first, CurrentTimeMs(), cipher.get(), cipher != nullptr));
    }
  }
  return 0;
}

int ServeWithServer(const std::string& pipe, const std::string& key) {
  std::shared_ptr<OrbSecurity::IOrbEnDecrypter> cipher = Cipher(key);
  OrbPipeServer server;
  const UINT32 started = server.Start(
      Platform::Utf8ToUtf16(pipe),
      [&server](UINT32 command, std::u16string_view, OverlappedSession* session, std::span<const BYTE> payload) {
        const std::string answer = "re:" + std::string(payload.begin(), payload.end());
        server.Send(session, reinterpret_cast<const BYTE*>(answer.data()), static_cast<UINT32>(answer.size()), command);
      },
      nullptr, cipher);
  if (started != 0) return 50;
  WaitServed(Platform::Utf8ToUtf16(pipe));
  Ready();
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

int RunHelper(std::vector<std::string> p) {
  if (const char* root = std::getenv("KD_TEST_MACHINE_ROOT")) Platform::SetRegistryMachineRoot(root);
  if (p[0] == "as") {
    const uid_t uid = static_cast<uid_t>(std::stoul(p[1]));
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) return 30;
    p.erase(p.begin(), p.begin() + 2);
  }
  while (p.size() < 5) p.emplace_back();
  if (p[0] == "hello") return Hello(p[1], p[2], p[3]);
  if (p[0] == "feed") return Feed(p[1], p[2]);
  if (p[0] == "sink") return Sink(p[1]);
  if (p[0] == "reply") return Reply(p[1], p[2], p[3]);
  if (p[0] == "serve") return ServeWithServer(p[1], p[2]);
  if (p[0] == "csclient") return CommonServiceCalls(p[1] == "1");
  return 40;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* spec = std::getenv("KD_PIPE_HELPER")) return RunHelper(Split(spec));
  // Pipes, the system pipe folder and the registry of this run, reachable by
  // helpers running as another user.
  const testsupport::TempDir folder("kd-orbpipe");
  const std::string root = folder.Path();
  if (root.empty()) return 1;
  ::chmod(root.c_str(), 0755);
  for (const char* sub : {"run", "system", "config", "machine"}) std::filesystem::create_directories(root + "/" + sub);
  ::chmod((root + "/system").c_str(), 0755);
  ::chmod((root + "/config").c_str(), 0777);
  ::setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
  ::setenv("KELMODRIVE_SYSTEM_PIPE_DIR", (root + "/system").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  ::setenv("KD_TEST_MACHINE_ROOT", (root + "/machine").c_str(), 1);
  Platform::SetRegistryMachineRoot(root + "/machine");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
