// nsis_host: calls the installer plug-in's exports as the setup program
// does, for tests. Usage:
//   nsis_host LIBRARY [OPTION...] STEP...
// Options: --string-size N (8192); --folder DIR, the working folder;
// --fake-clock, the platform's clock a fake one that moves on by itself to
// each wait's end ("waited: MS" at the end tells how far it moved);
// --free-kb N, the free space every volume reports; --free-fails, the
// free-space query fails.
// Steps, in order: "push TEXT" pushes a text (UTF-8), "push-repeat N TEXT"
// pushes TEXT repeated N times, "call NAME" calls the export NAME, "hold"
// prints "held" and waits until standard input ends. At the end each stack
// entry is printed, top first, as "stack: TEXT".
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Thread/FakeClock.h"
#include "Platform/Win32/GlobalMemory.h"
#include "nsisplugin/PluginStack.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: nsis_host LIBRARY [OPTION...] [push TEXT | push-repeat N TEXT | call NAME | hold]...\n");
  return 2;
}

void Push(NsisStackEntry** top, int stringSize, const std::u16string& text) {
  auto* entry = static_cast<NsisStackEntry*>(GlobalAlloc(GPTR, sizeof(NsisStackEntry) + stringSize * sizeof(WCHAR)));
  const std::size_t length = std::min<std::size_t>(text.size(), static_cast<std::size_t>(stringSize - 1));
  std::memcpy(entry->text, text.data(), length * sizeof(WCHAR));
  entry->text[length] = 0;
  entry->next = *top;
  *top = entry;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "nsis_host: %s\n", ::dlerror());
    return 3;
  }
  int stringSize = 8192;
  bool fakeClock = false;
  int i = 2;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    if (std::strcmp(argv[i], "--string-size") == 0 && i + 1 < argc) {
      stringSize = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc) {
      if (::chdir(argv[++i]) != 0) return 3;
    } else if (std::strcmp(argv[i], "--fake-clock") == 0) {
      fakeClock = true;
    } else if (std::strcmp(argv[i], "--free-kb") == 0 && i + 1 < argc) {
      const unsigned long long bytes = std::strtoull(argv[++i], nullptr, 10) * 1024;
      Platform::SetDiskFreeSpaceHook([bytes](LPCWSTR, ULARGE_INTEGER* available, ULARGE_INTEGER* total,
                                             ULARGE_INTEGER* free) {
        if (available) available->QuadPart = bytes;
        if (total) total->QuadPart = bytes * 2;
        if (free) free->QuadPart = bytes;
        return TRUE;
      });
    } else if (std::strcmp(argv[i], "--free-fails") == 0) {
      Platform::SetDiskFreeSpaceHook([](LPCWSTR, ULARGE_INTEGER*, ULARGE_INTEGER*, ULARGE_INTEGER*) {
        SetLastError(ERROR_NOT_READY);
        return FALSE;
      });
    } else {
      return Usage();
    }
  }
  std::atomic<bool> done{false};
  ULONGLONG start = 0;
  Platform::FakeClock* clock = nullptr;
  std::thread mover;
  if (fakeClock) {
    clock = &Platform::FakeClock::Install();
    start = clock->Now();
    mover = std::thread([clock, &done] {
      while (!done) {
        if (!clock->WaitForSleepers(1, 100)) continue;
        const ULONGLONG next = clock->NextDeadline();
        if (next != ~0ULL && next > clock->Now()) clock->Advance(next - clock->Now());
      }
    });
  }
  std::vector<WCHAR> variables(static_cast<std::size_t>(stringSize) * 25);
  NsisStackEntry* top = nullptr;
  int status = 0;
  for (; i < argc; ++i) {
    const std::string step = argv[i];
    if (step == "push" && i + 1 < argc) {
      Push(&top, stringSize, Platform::Utf8ToUtf16(argv[++i]));
    } else if (step == "push-repeat" && i + 2 < argc) {
      const int count = std::atoi(argv[i + 1]);
      const std::u16string unit = Platform::Utf8ToUtf16(argv[i + 2]);
      std::u16string text;
      for (int n = 0; n < count; ++n) text += unit;
      Push(&top, stringSize, text);
      i += 2;
    } else if (step == "hold") {
      std::printf("held\n");
      std::fflush(stdout);
      while (std::getchar() != EOF) {
      }
    } else if (step == "call" && i + 1 < argc) {
      auto* function = reinterpret_cast<NsisExport*>(::dlsym(library, argv[++i]));
      if (!function) {
        std::fprintf(stderr, "nsis_host: no export %s\n", argv[i]);
        status = 4;
        break;
      }
      function(nullptr, stringSize, variables.data(), &top, nullptr);
    } else {
      status = Usage();
      break;
    }
  }
  if (fakeClock) {
    done = true;
    mover.join();
    std::printf("waited: %llu\n", static_cast<unsigned long long>(clock->Now() - start));
  }
  while (top) {
    std::printf("stack: %s\n", Platform::Utf16ToUtf8(top->text).c_str());
    NsisStackEntry* next = top->next;
    GlobalFree(top);
    top = next;
  }
  std::fflush(stdout);
  return status;
}
