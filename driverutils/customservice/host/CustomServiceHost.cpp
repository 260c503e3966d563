// customservice_host: calls an entry point of the custom service library as
// an outside host does, for tests. Usage:
//   customservice_host LIBRARY [--folder DIR] ENTRY REQUEST [REPLY]
// REPLY is what the reply string holds before the call. Prints
// "result: N" and "reply: TEXT".
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Platform/MFC/CString.h"

using EntryPoint = int(CStringA request, CStringA& reply);

int main(int argc, char** argv) {
  int i = 1;
  if (argc < 4) {
    std::fprintf(stderr, "usage: customservice_host LIBRARY [--folder DIR] ENTRY REQUEST [REPLY]\n");
    return 2;
  }
  const char* library = argv[i++];
  if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc) {
    if (::chdir(argv[i + 1]) != 0) return 3;
    i += 2;
  }
  if (i + 1 >= argc) return 2;
  void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "customservice_host: %s\n", ::dlerror());
    return 3;
  }
  auto* entry = reinterpret_cast<EntryPoint*>(::dlsym(handle, argv[i]));
  if (!entry) return 4;
  CStringA reply(i + 2 < argc ? argv[i + 2] : "");
  const int result = entry(CStringA(argv[i + 1]), reply);
  std::printf("result: %d\nreply: %s\n", result, reply.GetString());
  return 0;
}
