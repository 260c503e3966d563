// The login component's deployment settings, "LoginSDK.ini", with content
// an attacker controls in the SDK web folder, read key by key.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "Platform/Win32/PathMap.h"
#include "loginsdk/SdkSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = [] {
    std::string path = "/tmp/kd-fuzz-sdk-" + std::to_string(::getpid());
    ::mkdir(path.c_str(), 0700);
    return path;
  }();
  if (FILE* out = std::fopen((folder + "/LoginSDK.ini").c_str(), "wb")) {
    std::fwrite(data, 1, size, out);
    std::fclose(out);
  }
  const LoginSDK::SdkSettings settings(Platform::FromNativePath(folder) + u"\\", Platform::FromNativePath(folder) + u"\\");
  for (const char16_t* section : {u"Hosts", u"Cookies", u"Pages", u"Keys"})
    for (const char16_t* key : {u"StageCorpAuth", u"SessionName", u"LocalHostPrefix", u"SeedKey", u""})
      (void)settings.Get(section, key);
  return 0;
}
