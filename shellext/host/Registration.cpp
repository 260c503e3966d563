/*
 * Loads the library and calls the registration export that the arguments select; a failed load or
 * a failing HRESULT becomes a message and exit code 1.
 */
#include <cstdio>

#include "shellext/host/Commands.h"
#include "shellext/host/ServerLibrary.h"

int RunRegistration(bool install, bool perUser, const std::string& library) {
  ServerLibrary server(library);
  if (!server.Loaded()) {
    std::fprintf(stderr, "%s: %s\n", library.c_str(), server.Error().c_str());
    return 1;
  }
  HRESULT result;
  // DllInstall serves both directions for one user; machine-wide, each direction has its own
  // export.
  if (perUser)
    result = server.Install(install ? TRUE : FALSE, u"user");
  else
    result = install ? server.Register() : server.Unregister();
  if (FAILED(result)) {
    std::fprintf(stderr, "%s: %s failed (%s)\n", library.c_str(), install ? "registering" : "unregistering",
                 HresultText(result).c_str());
    return 1;
  }
  std::printf("%s %s%s\n", install ? "registered" : "unregistered", library.c_str(), perUser ? " for this user" : "");
  return 0;
}
