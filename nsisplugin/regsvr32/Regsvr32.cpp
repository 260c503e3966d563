// regsvr32 [/s] [/u] LIBRARY: loads the library and calls its
// DllRegisterServer, or with /u its DllUnregisterServer. Exit codes: 0 done,
// 1 bad arguments, 3 the library does not load, 4 it lacks the call, 5 the
// call failed. /s (silent) is accepted; nothing is shown either way.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

using RegistrationCall = long (*)();

int main(int argc, char** argv) {
  bool unregister = false;
  const char* library = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "/s") == 0) continue;
    if (std::strcmp(argv[i], "/u") == 0) {
      unregister = true;
    } else if (!library) {
      library = argv[i];
    } else {
      return 1;
    }
  }
  if (!library) return 1;
  void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "regsvr32: %s\n", ::dlerror());
    return 3;
  }
  auto call = reinterpret_cast<RegistrationCall>(::dlsym(handle, unregister ? "DllUnregisterServer" : "DllRegisterServer"));
  if (!call) return 4;
  return call() == 0 ? 0 : 5;
}
