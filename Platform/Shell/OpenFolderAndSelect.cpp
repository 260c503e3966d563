/*
 * Turns paths into item lists and asks the desktop's file manager over the session bus to show
 * them. ILCreateFromPathW stores the native path, and SHOpenFolderAndSelectItems turns the stored
 * paths into file URIs for one blocking bus call. The caller keeps ownership of the lists it
 * passes and frees each with ILFree.
 */
#include "Platform/Shell/OpenFolderAndSelect.h"

#include <systemd/sd-bus.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Platform/Win32/PathMap.h"

struct ITEMIDLIST {
  std::string native;
};

namespace {

// "file://" and the path with every byte outside the unreserved set and "/"
// percent-encoded.
std::string FileUri(const std::string& native) {
  std::string uri = "file://";
  for (unsigned char c : native) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      char escaped[4];
      // c is unsigned, so a byte such as 0xC3 prints as two digits; with the percent sign and
      // terminator it just fills the 4 characters.
      std::snprintf(escaped, sizeof(escaped), "%%%02X", c);
      uri += escaped;
    }
  }
  return uri;
}

}  // namespace

PIDLIST_ABSOLUTE ILCreateFromPathW(LPCWSTR path) {
  if (!path || !*path) return nullptr;
  std::string native;
  if (Platform::ToNativePath(path, native) != 0 || native.empty()) return nullptr;
  return new ITEMIDLIST{std::move(native)};
}

void ILFree(PIDLIST_ABSOLUTE list) { delete list; }

HRESULT SHOpenFolderAndSelectItems(PCIDLIST_ABSOLUTE folder, UINT count, PCUITEMID_CHILD* items, DWORD) {
  if (!folder) return E_INVALIDARG;
  std::vector<std::string> uris;
  for (UINT i = 0; i < count; ++i)
    if (items && items[i]) uris.push_back(FileUri(items[i]->native));
  const bool selecting = !uris.empty();
  if (!selecting) uris.push_back(FileUri(folder->native));
  std::vector<const char*> strv;
  // uris must not change from here on, since strv borrows its character pointers until the call is
  // sent.
  for (const std::string& uri : uris) strv.push_back(uri.c_str());
  strv.push_back(nullptr);

  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return E_FAIL;
  sd_bus_message* call = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int result = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                              "org.freedesktop.FileManager1", selecting ? "ShowItems" : "ShowFolders");
  // Both bus methods take an array of strings followed by one string, so the order of these two
  // appends matters. A negative result skips the remaining steps.
  if (result >= 0) result = sd_bus_message_append_strv(call, const_cast<char**>(strv.data()));
  if (result >= 0) result = sd_bus_message_append(call, "s", "");
  // The file manager may be started by the bus for the call: 25 s at most.
  if (result >= 0) result = sd_bus_call(bus, call, 25'000'000, &error, &reply);
  // Reached on success and failure alike; the sd-bus release functions accept objects that were
  // never created.
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  sd_bus_flush_close_unref(bus);
  return result >= 0 ? S_OK : E_FAIL;
}
