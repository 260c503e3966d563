// A library with the two registration calls, for the plug-in's COM steps:
// each appends "<call> <its own path>" to $KD_COM_RECORD, then succeeds,
// fails ($KD_COM_RESULT "fail") or waits until it is killed ("hang").
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

long Call(const char* name) {
  Dl_info info{};
  ::dladdr(reinterpret_cast<void*>(&Call), &info);
  if (const char* record = std::getenv("KD_COM_RECORD"))
    std::ofstream(record, std::ios::app) << name << " " << (info.dli_fname ? info.dli_fname : "?") << "\n";
  const char* result = std::getenv("KD_COM_RESULT");
  if (result && std::strcmp(result, "hang") == 0) {
    for (;;) ::pause();
  }
  return result && std::strcmp(result, "fail") == 0 ? static_cast<long>(0x80004005L) : 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) long DllRegisterServer() { return Call("register"); }
extern "C" __attribute__((visibility("default"))) long DllUnregisterServer() { return Call("unregister"); }
