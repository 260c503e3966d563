// A client of the common service for its tests, run as an ordinary user.
//   commonservice_probe raw TEXT...       sends each text with its NUL through
//                                         a pipe client with the service's key
//                                         and prints "reply:HEX" or "error:CODE"
//   commonservice_probe client [WAITMS]   the service client's calls, waiting
//                                         WAITMS for each reply (else 30 s):
//                                         prints "set:R" and "query:HEX"
//   commonservice_probe wait MODE...      prints "waiting" and reads a line from
//                                         standard input first
#include <cstdio>
#include <memory>
#include <string>

#include "Platform/Text/CodePage.h"
#include "pipe/OrbCommonServiceClient.h"
#include "pipe/PipeClient.h"
#include "security/OrbAesBase64EnDecrypter.h"

namespace {

constexpr UINT32 kReplyWaitMs = 30000;

std::string Hex(const BYTE* data, std::size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    text += digits[data[i] >> 4];
    text += digits[data[i] & 15];
  }
  return text;
}

void Print(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

int Raw(int count, char** texts) {
  auto cipher = std::make_shared<OrbSecurity::OrbAesBase64EnDecrypter>(OrbCommonServiceClient::GetPipeKey().GetString());
  OrbPipe::PipeClient client;
  if (const UINT32 error = client.Connect(u"OrbCommonService", u"CommonServiceProbe", 0, cipher); error != 0) {
    Print("error:" + std::to_string(error));
    return 0;
  }
  for (int i = 0; i < count; ++i) {
    const std::string text = texts[i];
    BYTE* reply = nullptr;
    UINT32 length = 0;
    const UINT32 result = client.Transact(reinterpret_cast<const BYTE*>(text.c_str()),
                                          static_cast<UINT32>(text.size() + 1), &reply, &length, kReplyWaitMs);
    if (result != 0) {
      Print("error:" + std::to_string(result));
      continue;
    }
    Print("reply:" + Hex(reply, length));
    ::operator delete(reply);
  }
  return 0;
}

int Client(UINT32 waitMs) {
  OrbCommonServiceClient client(u"TavvoKelmoDriveMain");
  client.m_replyTimeoutMs = waitMs;
  Print("set:" + std::to_string(client.SetRegistryString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tavvo Cloud\\Probe",
                                                          u"Label", u"\u00e4")));
  const CStringA answer = client.Query();
  Print("query:" + Hex(reinterpret_cast<const BYTE*>(answer.GetString()), static_cast<std::size_t>(answer.GetLength())));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "wait") {
    Print("waiting");
    char line[16];
    if (!std::fgets(line, sizeof line, stdin)) return 3;
    --argc;
    ++argv;
  }
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "raw") return Raw(argc - 2, argv + 2);
  if (mode == "client") return Client(argc > 2 ? static_cast<UINT32>(std::stoul(argv[2])) : kReplyWaitMs);
  std::fputs("usage: commonservice_probe raw TEXT... | client [WAITMS]\n", stderr);
  return 2;
}
