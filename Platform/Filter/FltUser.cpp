/*
 * Lists filters by walking a snapshot of module names. Starting a search loads the whole list into
 * a FilterSearch, and later calls move an index through it, so a change to the file doesn't reach
 * a running search. The first and next calls both go through Fill, which checks the buffer, writes
 * one record and advances. A caller gets a handle from a successful first call, passes it to the
 * next calls and closes it at the end. One mutex guards the configured path, and each search has
 * its own for its position.
 */
#include "Platform/Filter/FltUser.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"

namespace Platform {
namespace {

std::mutex g_lock;
std::string g_modulesFile;

std::string ModulesFile() {
  std::lock_guard<std::mutex> guard(g_lock);
  // A path set with SetModulesFile wins over the environment. The variable counts only as an
  // absolute path; a value like "modules.txt" falls through to /proc/modules.
  if (!g_modulesFile.empty()) return g_modulesFile;
  const char* env = std::getenv("KELMODRIVE_MODULES_FILE");
  return env && env[0] == '/' ? std::string(env) : std::string("/proc/modules");
}

class FilterSearch : public KernelObject {
 public:
  std::vector<std::u16string> names;
  std::size_t next = 0;
  std::mutex lock;
};

bool ReadModuleNames(std::vector<std::u16string>& names) {
  std::ifstream in(ModulesFile(), std::ios::binary);
  if (!in) return false;
  std::stringstream whole;
  // An empty file sets the fail bit on the string stream, so the loop below reads no line and the
  // result is true with no names. FilterFindFirst then reports ERROR_NO_MORE_ITEMS.
  whole << in.rdbuf();
  if (in.bad()) return false;
  std::string line;
  while (std::getline(whole, line)) {
    const std::size_t end = line.find(' ');
    // Without a space, find gives npos and the whole line is the name. "ext4 1 0" yields "ext4"; a
    // line that starts with a space yields an empty name and is skipped.
    const std::string name = line.substr(0, end);
    if (!name.empty()) names.push_back(Utf8ToUtf16(name));
  }
  return true;
}

// Writes the search's current name into the caller's buffer and moves on.
HRESULT Fill(FilterSearch& search, FILTER_INFORMATION_CLASS informationClass, LPVOID buffer, DWORD bufferSize,
             LPDWORD bytesReturned) {
  if (informationClass != FilterFullInformation || !buffer || !bytesReturned) return E_INVALIDARG;
  // Held from the test of next to its increment, so two threads on one handle get different names.
  std::lock_guard<std::mutex> guard(search.lock);
  if (search.next >= search.names.size()) return HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS);
  const std::u16string& name = search.names[search.next];
  const std::size_t nameBytes = name.size() * sizeof(char16_t);
  // Counted from the name's offset, not from the struct's size, which includes one character and
  // padding. A name of four UTF-16 units needs the offset plus 8 bytes.
  const std::size_t needed = offsetof(FILTER_FULL_INFORMATION, FilterNameBuffer) + nameBytes;
  // FilterNameLength is 16 bits wide: 32767 units make 65534 bytes and fit, while 32768 would wrap
  // to 0.
  if (needed > bufferSize || nameBytes > 0xFFFF) {
    *bytesReturned = static_cast<DWORD>(needed);
    return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  }
  auto* record = static_cast<FILTER_FULL_INFORMATION*>(buffer);
  record->NextEntryOffset = 0;
  record->FrameID = 0;
  record->NumberOfInstances = 0;
  record->FilterNameLength = static_cast<USHORT>(nameBytes);
  std::memcpy(reinterpret_cast<BYTE*>(buffer) + offsetof(FILTER_FULL_INFORMATION, FilterNameBuffer), name.data(),
              nameBytes);
  *bytesReturned = static_cast<DWORD>(needed);
  ++search.next;
  return S_OK;
}

}  // namespace

void SetModulesFile(const std::string& path) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_modulesFile = path;
}

}  // namespace Platform

HRESULT FilterFindFirst(FILTER_INFORMATION_CLASS informationClass, LPVOID buffer, DWORD bufferSize,
                        LPDWORD bytesReturned, PHANDLE filterFind) {
  if (!filterFind || !buffer || !bytesReturned || informationClass != FilterFullInformation) return E_INVALIDARG;
  auto search = std::make_shared<Platform::FilterSearch>();
  if (!Platform::ReadModuleNames(search->names)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  const HRESULT result = Platform::Fill(*search, informationClass, buffer, bufferSize, bytesReturned);
  // Registered only once a record was delivered. On failure the shared pointer frees the search,
  // so the caller has nothing to close and a retry reads the list again.
  if (result == S_OK) *filterFind = Platform::RegisterHandle(search);
  return result;
}

HRESULT FilterFindNext(HANDLE filterFind, FILTER_INFORMATION_CLASS informationClass, LPVOID buffer, DWORD bufferSize,
                       LPDWORD bytesReturned) {
  auto search = Platform::LookupHandleAs<Platform::FilterSearch>(filterFind);
  if (!search) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
  return Platform::Fill(*search, informationClass, buffer, bufferSize, bytesReturned);
}

HRESULT FilterFindClose(HANDLE filterFind) {
  // The type check keeps this call from closing a handle of another kind.
  if (!Platform::LookupHandleAs<Platform::FilterSearch>(filterFind)) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
  return CloseHandle(filterFind) ? S_OK : HRESULT_FROM_WIN32(GetLastError());
}
