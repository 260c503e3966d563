// A program of the crash tests: sets up crash capture as the main program
// does, then dies in the way its first argument names.
//   CrashVictim <segv|abort|abort-thread> <dump folder> <reporter> <reporter out> <loki url> <info out>
// The info file receives the offset of Fault inside this program and the
// device identifier, so the tests can check the payload.
#include <dlfcn.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "OrbCommon/CrashDump.h"
#include "OrbCommon/DeviceIdentity.h"
#include "OrbCommon/ResourceString.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"

namespace {

// At static initialisation, as the programs do.
const bool g_filterInstalled = [] {
  OrbCommon::InstallCrashDumpFilter();
  return true;
}();

CString Windows(const char* native) {
  const std::u16string path = Platform::FromNativePath(native);
  return CString(path.c_str());
}

int* volatile g_null = nullptr;

__attribute__((noinline)) void Fault() { *g_null = 42; }

// The offset of Fault and the device identifier, one a line.
void WriteInfo(const char* path) {
  Dl_info info = {};
  dladdr(reinterpret_cast<void*>(&Fault), &info);
  FILE* f = std::fopen(path, "w");
  if (!f) return;
  std::fprintf(f, "%lx\n", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(&Fault) -
                                                      reinterpret_cast<std::uintptr_t>(info.dli_fbase)));
  const CString id = OrbCommon::GetPCUniqueID(false);
  std::fprintf(f, "%s\n", Platform::Utf16ToUtf8(std::u16string_view(id.GetString(), id.GetLength())).c_str());
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) return 2;
  // The dumps are ours; no core file besides them.
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  setenv("KD_REPORTER_OUT", argv[4], 1);
  WriteInfo(argv[6]);

  const CString folder = Windows(argv[2]);
  OrbCommon::SetCrashDumpFolder(folder);
  OrbCommon::SetCrashApplicationId(_T("kelmodrive_tk"));
  OrbCommon::SetCrashCallBack(OrbCommon::CrashDumpCallBackNew);
  OrbCommon::SetReporterPath(Windows(argv[3]));
  OrbCommon::SetCrashDumpFolderWithSeparator(folder);
  std::signal(SIGABRT, OrbCommon::SigAbrtHandlerNew);
  OrbCommon::SetTesselBaseUrl(_T("https://tessel.example/api"));
  OrbCommon::SetLokiBaseUrl(CString(Platform::Utf8ToUtf16(argv[5]).c_str()));
  OrbCommon::RefreshCrashReport();

  // Another thread runs on while the crash is handled.
  std::thread([] {
    for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }).detach();

  const std::string mode = argv[1];
  if (mode == "segv") Fault();
  if (mode == "abort") std::abort();
  if (mode == "abort-thread") {
    std::thread([] { std::abort(); }).join();
  }
  return 3;
}
