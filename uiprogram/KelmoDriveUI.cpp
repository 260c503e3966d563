// Serves "TAVVO_KELMO_DRIVE_UI": records every introduction and message as
// one line, answers "getLocalString" from a strings file (the key itself when
// missing). Options (each also taken from the environment variable in
// brackets, since the main program starts it with a bare command line):
//   --record FILE   [KD_UI_RECORD]   append the lines to FILE; after the
//                                    n-th line an empty FILE.n appears
//   --strings FILE  [KD_UI_STRINGS]  a JSON object of key → text
//   --script FILE   [KD_UI_SCRIPT]   requests to make of the main program
//                                    once serving (see Script.h)
// Exits 3 when the pipe is served already, 0 on SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "Platform/Text/CodePage.h"
#include "pipe/OrbPipeServer.h"
#include "uiprogram/Script.h"

namespace {

constexpr UINT32 kMaxFrameBytes = 1u << 20;

std::string Option(int argc, char** argv, const char* flag, const char* variable) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == flag) return argv[i + 1];
  const char* value = std::getenv(variable);
  return value ? value : "";
}

class Recorder {
 public:
  explicit Recorder(std::string path) : m_path(std::move(path)) {}
  void Line(const std::string& text) {
    if (m_path.empty()) return;
    std::lock_guard<std::mutex> guard(m_lock);
    {
      std::ofstream out(m_path, std::ios::app | std::ios::binary);
      out << text << '\n';
    }
    std::ofstream(m_path + "." + std::to_string(++m_count));
  }

 private:
  std::string m_path;
  std::mutex m_lock;
  int m_count = 0;
};

nlohmann::json LoadStrings(const std::string& path) {
  if (path.empty()) return nlohmann::json::object();
  std::ifstream in(path, std::ios::binary);
  nlohmann::json strings = nlohmann::json::parse(in, nullptr, false);
  return strings.is_object() ? strings : nlohmann::json::object();
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  Recorder recorder(Option(argc, argv, "--record", "KD_UI_RECORD"));
  const nlohmann::json strings = LoadStrings(Option(argc, argv, "--strings", "KD_UI_STRINGS"));

  uiprogram::Inbox inbox;
  OrbPipe::OrbPipeServer server;
  server.SetMaxFrameLength(kMaxFrameBytes);
  server.SetSessionCheck([&](const OrbPipe::PipeClientIdentity&, std::u16string_view name) {
    recorder.Line(nlohmann::json{{"hello", Platform::Utf16ToUtf8(name)}}.dump());
    return true;
  });
  const UINT32 started = server.Start(
      u"TAVVO_KELMO_DRIVE_UI",
      [&](UINT32 command, std::u16string_view, OrbPipe::OverlappedSession* session, std::span<const BYTE> payload) {
        const std::string text(reinterpret_cast<const char*>(payload.data()), payload.size());
        recorder.Line(text);
        const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
        inbox.Add(message);
        if (!message.is_object() || message.value("action", "") != "getLocalString") return;
        const auto detail = message.find("detail");
        if (detail == message.end() || !detail->is_object()) return;
        const std::string key = detail->value("StringKey", "");
        const std::string answer = strings.contains(key) && strings[key].is_string() ? strings[key].get<std::string>() : key;
        server.Send(session, reinterpret_cast<const BYTE*>(answer.data()), static_cast<UINT32>(answer.size()), command);
      },
      nullptr, nullptr);
  if (started == OrbPipe::ERROR_PIPE_SERVER_EXISTS) return 3;
  if (started != 0 && started != OrbPipe::ERROR_PIPE_LISTEN_POST_FAILED_SOME) {
    std::fprintf(stderr, "KelmoDrive_UI: cannot serve the pipe: %u\n", started);
    return 1;
  }
  std::printf("serving\n");
  std::fflush(stdout);
  std::thread script;
  if (const std::string path = Option(argc, argv, "--script", "KD_UI_SCRIPT"); !path.empty())
    script = std::thread([&, path] {
      uiprogram::RunScript(path, u"TavvoKelmoDriveMain", inbox, [&](const std::string& line) { recorder.Line(line); });
    });
  int signal = 0;
  sigwait(&stop, &signal);
  server.Stop();
  // The script's waits end within their limits.
  if (script.joinable()) script.join();
  return 0;
}
