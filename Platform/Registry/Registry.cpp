/*
 * Implements the Win32 registry calls on a tree of folders, where a key is a folder and its
 * key.dat holds the name, the volatile flag and the values. A handle stores only hive, path and
 * granted rights, so calls work out the folder again and check that the key still exists. Writers
 * take the HiveLock, read key.dat again under it, change it in memory and replace it with
 * StoreKey; readers take no lock. Volatile keys carry a boot id and count as missing once it
 * differs from the current one. Value calls on the start-up keys go to Autostart instead.
 */
#include "Platform/Registry/Registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Registry/Autostart.h"
#include "Platform/Sync/RuntimeFolder.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/ReplaceFile.h"

namespace Platform {
namespace {

// ---------------------------------------------------------------------------
// Settings

std::mutex g_settingsLock;
// Both overrides are guarded by g_settingsLock, and an empty string means that none is set.
std::string g_machineRoot;
std::string g_bootIdOverride;

constexpr const char* kDefaultMachineRoot = "/var/lib/kelmodrive/registry";

// The override comes first, then the environment variable if it is an absolute path, then the
// default. It is worked out at each call, so a changed setting also applies to handles that are
// already open.
std::string MachineRoot() {
  std::lock_guard<std::mutex> guard(g_settingsLock);
  if (!g_machineRoot.empty()) return g_machineRoot;
  const char* env = std::getenv("KELMODRIVE_MACHINE_REGISTRY");
  return env && env[0] == '/' ? std::string(env) : std::string(kDefaultMachineRoot);
}

std::string SystemBootId() {
  // Read once per process, as the id cannot change while the system is up.
  static const std::string id = [] {
    std::string text;
    int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char buf[64];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) text.assign(buf, static_cast<std::size_t>(n));
      ::close(fd);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text.empty() ? std::string("unknown-boot") : text;
  }();
  return id;
}

std::string CurrentBootId() {
  {
    // The lock covers only the override and is released before the system's id is read from its
    // file.
    std::lock_guard<std::mutex> guard(g_settingsLock);
    if (!g_bootIdOverride.empty()) return g_bootIdOverride;
  }
  return SystemBootId();
}

// ---------------------------------------------------------------------------
// Names

char16_t FoldLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }
char16_t FoldUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

bool NamesEqual(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldLower(a[i]) != FoldLower(b[i])) return false;
  return true;
}

// Case-insensitive order with the letters folded to upper case.
bool NameLess(std::u16string_view a, std::u16string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    char16_t x = FoldUpper(a[i]), y = FoldUpper(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// The folder name of a subkey (see the header).
std::string EncodeKeyName(std::u16string_view name) {
  // Lower case first, so "Software" and "SOFTWARE" lead to the same folder. The spelling the
  // creator used is kept in key.dat.
  std::u16string folded(name);
  for (char16_t& c : folded) c = FoldLower(c);
  std::string encoded = RuntimeObjectFileName(folded);
  // A name that already has the "h_" prefix keeps it and all others get "k_", so IsKeyFolderName
  // can tell key folders by two characters.
  return encoded.rfind("h_", 0) == 0 ? encoded : "k_" + encoded;
}

// Keeps key.dat, the lock file and the trash folders out of a listing, as none of them has '_' in
// second place after 'k' or 'h'.
bool IsKeyFolderName(const char* name) {
  return (name[0] == 'k' || name[0] == 'h') && name[1] == '_';
}

// ---------------------------------------------------------------------------
// Hives

enum class Hive { CurrentUser, LocalMachine, ClassesRoot };

bool IsMachine(Hive hive) { return hive != Hive::CurrentUser; }

// Goes by the effective user id at the time of the call, so the answer can change between opening
// a key and writing to it.
bool MayWrite(Hive hive) { return !IsMachine(hive) || ::geteuid() == 0; }

// Relative paths in the environment are ignored. The password database is the last resort, and
// without an absolute home there the user hive has no folder at all.
std::optional<std::string> UserConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg);
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.config";
  if (passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
    return std::string(pw->pw_dir) + "/.config";
  return std::nullopt;
}

std::optional<std::string> HiveFolder(Hive hive) {
  switch (hive) {
    case Hive::CurrentUser: {
      auto config = UserConfigFolder();
      if (!config) return std::nullopt;
      return *config + "/kelmodrive/registry/HKCU";
    }
    case Hive::LocalMachine: return MachineRoot() + "/HKLM";
    case Hive::ClassesRoot: return MachineRoot() + "/HKCR";
  }
  return std::nullopt;
}

// Machine keys are readable for everyone and written by their owner; the user's keys are private.
mode_t FolderMode(Hive hive) { return IsMachine(hive) ? 0755 : 0700; }
mode_t FileMode(Hive hive) { return IsMachine(hive) ? 0644 : 0600; }

LSTATUS ErrnoStatus(int err) { return static_cast<LSTATUS>(Win32ErrorFromErrno(err)); }

// mkdir -p with the hive's mode.
LSTATUS MakeFolders(const std::string& path, mode_t mode) {
  std::string partial;
  std::size_t pos = 0;
  // For "/a/b" the loop makes "/a" and then "/a/b". The search starts after the previous slash, so
  // the leading one never gives an empty folder name.
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return ErrnoStatus(errno);
  }
  // EEXIST above is also the answer for a plain file of that name, so the end of the path is
  // checked to be a folder.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return ErrnoStatus(errno);
  if (!S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
  return ERROR_SUCCESS;
}

// The writers' lock of one hive.
class HiveLock {
 public:
  // Blocks until the lock is free. The flock belongs to this one open of the file, so two
  // HiveLocks exclude each other even within one process, and a second Acquire on the same hive by
  // a thread that already holds it would wait for ever. After a failure nothing may be written,
  // but the destructor still closes the descriptor.
  LSTATUS Acquire(const std::string& hiveFolder, Hive hive) {
    if (LSTATUS s = MakeFolders(hiveFolder, FolderMode(hive)); s != ERROR_SUCCESS) return s;
    std::string path = hiveFolder + "/.lock";
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, FileMode(hive));
    if (m_fd < 0) return ErrnoStatus(errno);
    while (::flock(m_fd, LOCK_EX) != 0) {
      // A signal may interrupt the wait, which is then simply started again.
      if (errno != EINTR) return ErrnoStatus(errno);
    }
    return ERROR_SUCCESS;
  }
  ~HiveLock() {
    if (m_fd >= 0) ::close(m_fd);  // releases the flock
  }

 private:
  int m_fd = -1;
};

// ---------------------------------------------------------------------------
// key.dat

struct Value {
  // The name as first written; lookups ignore the case of A to Z. The data is the raw bytes of the
  // value, strings included.
  std::u16string name;
  DWORD type = REG_NONE;
  std::string data;
};

// The content of one key.dat. bootId has a meaning only for a volatile key and is written out as
// empty for others.
struct KeyData {
  std::u16string name;
  bool isVolatile = false;
  std::string bootId;
  std::vector<Value> values;

  // The pointer leads into the vector and holds only until values are added or removed.
  Value* Find(std::u16string_view valueName) {
    for (Value& v : values)
      if (NamesEqual(v.name, valueName)) return &v;
    return nullptr;
  }
};

constexpr char kMagic[4] = {'K', 'D', 'R', 'K'};
// Parse refuses any other version, so a change of the layout needs a new number here.
constexpr std::uint32_t kVersion = 1;

// Lowest byte first on every machine: 1 is written as 01 00 00 00.
void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// The length counts UTF-16 units, not bytes: "Ab" is written as 2, followed by the four bytes 41
// 00 62 00.
void PutText(std::string& out, std::u16string_view text) {
  PutU32(out, static_cast<std::uint32_t>(text.size()));
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
}
void PutBytes(std::string& out, std::string_view bytes) {
  PutU32(out, static_cast<std::uint32_t>(bytes.size()));
  out.append(bytes);
}

// Reads the fields written by the Put functions, in the same order. A failed read returns false
// and the caller gives up on the whole file. The position never passes the end of the data, so the
// subtractions of the remaining length cannot wrap.
class Reader {
 public:
  explicit Reader(std::string_view data) : m_data(data) {}
  bool U32(std::uint32_t& v) {
    if (m_data.size() - m_pos < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(m_data[m_pos + i])) << (8 * i);
    m_pos += 4;
    return true;
  }
  bool Text(std::u16string& text) {
    std::uint32_t n;
    // The remaining bytes are halved instead of doubling n, so a huge length in the file cannot
    // overflow the check. It also fails before any memory is taken for the text.
    if (!U32(n) || (m_data.size() - m_pos) / 2 < n) return false;
    text.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      auto lo = static_cast<unsigned char>(m_data[m_pos + 2 * i]);
      auto hi = static_cast<unsigned char>(m_data[m_pos + 2 * i + 1]);
      text[i] = static_cast<char16_t>(lo | (hi << 8));
    }
    m_pos += 2 * static_cast<std::size_t>(n);
    return true;
  }
  bool Bytes(std::string& bytes) {
    std::uint32_t n;
    if (!U32(n) || m_data.size() - m_pos < n) return false;
    bytes.assign(m_data.substr(m_pos, n));
    m_pos += n;
    return true;
  }
  bool Magic() {
    if (m_data.size() < 4 || std::memcmp(m_data.data(), kMagic, 4) != 0) return false;
    m_pos = 4;
    return true;
  }
  bool AtEnd() const { return m_pos == m_data.size(); }

 private:
  std::string_view m_data;
  std::size_t m_pos = 0;
};

// The order of fields must match Parse exactly, as nothing in the file names them.
std::string Serialise(const KeyData& key) {
  std::string out(kMagic, 4);
  PutU32(out, kVersion);
  PutU32(out, key.isVolatile ? 1u : 0u);
  // An ordinary key writes an empty block here, so the layout is the same for both kinds.
  PutBytes(out, key.isVolatile ? key.bootId : std::string());
  PutText(out, key.name);
  PutU32(out, static_cast<std::uint32_t>(key.values.size()));
  for (const Value& v : key.values) {
    PutText(out, v.name);
    PutU32(out, v.type);
    PutBytes(out, v.data);
  }
  return out;
}

bool Parse(std::string_view bytes, KeyData& key) {
  Reader r(bytes);
  std::uint32_t version, flags, count;
  if (!r.Magic() || !r.U32(version) || version != kVersion || !r.U32(flags)) return false;
  key.isVolatile = (flags & 1u) != 0;
  if (!r.Bytes(key.bootId) || !r.Text(key.name) || !r.U32(count)) return false;
  key.values.clear();
  // Values are added as they are read, with no memory set aside for count, so a wrong count merely
  // runs into the end of the data.
  for (std::uint32_t i = 0; i < count; ++i) {
    Value v;
    if (!r.Text(v.name) || !r.U32(v.type) || !r.Bytes(v.data)) return false;
    key.values.push_back(std::move(v));
  }
  // Bytes left over after the last value make the file corrupt. After a failure the key may be
  // partly filled and must not be used.
  return r.AtEnd();
}

// Missing means that there is no key.dat, so a bare folder is not a key. Stale is a volatile key
// of another boot. Corrupt is a file that does not parse, and Failed an error of the system, given
// in err.
enum class Load { Ok, Missing, Stale, Corrupt, Failed };

Load LoadKey(const std::string& folder, KeyData& key, int* err = nullptr) {
  std::string path = folder + "/key.dat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Load::Missing;
    if (err) *err = errno;
    return Load::Failed;
  }
  std::string bytes;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (err) *err = errno;
      ::close(fd);
      return Load::Failed;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!Parse(bytes, key)) return Load::Corrupt;
  // Only the state is reported. The old folder stays on disk until a writer removes it.
  if (key.isVolatile && key.bootId != CurrentBootId()) return Load::Stale;
  return Load::Ok;
}

std::atomic<unsigned> g_tempCounter{0};

std::string UniqueSuffix() {
  // The process id keeps processes apart and the counter the calls within one process.
  return std::to_string(::getpid()) + "." + std::to_string(g_tempCounter.fetch_add(1));
}

// Replaces key.dat of the folder; the caller holds the hive lock.
LSTATUS StoreKey(const std::string& folder, const KeyData& key, Hive hive) {
  ReplaceOptions options;
  // The mode follows from the hive and is not taken over from the file being replaced.
  options.mode = FileMode(hive);
  options.keepModeAndOwner = false;
  options.dataOnlySync = true;
  int err = ReplaceFileContents(folder + "/key.dat", Serialise(key), options);
  return err == 0 ? ERROR_SUCCESS : ErrnoStatus(err);
}

// Removes a folder tree without following symbolic links.
void RemoveTree(const std::string& path) {
  if (DIR* dir = ::opendir(path.c_str())) {
    // The names are collected before anything is deleted, so the folder does not change while it
    // is being read.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
      std::string child = path + "/" + name;
      struct stat st;
      // lstat looks at the link itself, so a link to a folder is unlinked and its target left
      // alone. Errors are not reported; what cannot be removed stays behind.
      if (::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        RemoveTree(child);
      } else {
        ::unlink(child.c_str());
      }
    }
  }
  ::rmdir(path.c_str());
}

// Takes a key folder out of sight at once, then removes it; the caller holds
// the hive lock.
LSTATUS RemoveKeyFolder(const std::string& hiveFolder, const std::string& folder) {
  // The rename stays inside the hive folder and takes the whole subtree away in one step. The
  // trash name does not look like a key folder, so remains of an interrupted removal never show up
  // as keys.
  std::string trash = hiveFolder + "/.trash." + UniqueSuffix();
  if (::rename(folder.c_str(), trash.c_str()) != 0) return ErrnoStatus(errno);
  RemoveTree(trash);
  return ERROR_SUCCESS;
}

struct SubKey {
  std::u16string name;
  std::string folder;
};

// Live subkeys of a key folder, in enumeration order.
std::vector<SubKey> ListSubKeys(const std::string& folder) {
  std::vector<SubKey> out;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return out;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    if (IsKeyFolderName(e->d_name)) names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    KeyData data;
    std::string child = folder + "/" + name;
    if (LoadKey(child, data) == Load::Ok) out.push_back({data.name, child});
  }
  // A folder is read in no particular order. Sorting gives an index in RegEnumKeyExW the same
  // meaning from call to call while the subkeys stay the same.
  std::sort(out.begin(), out.end(), [](const SubKey& a, const SubKey& b) { return NameLess(a.name, b.name); });
  return out;
}

// ---------------------------------------------------------------------------
// Handles

struct KeyRef {
  // Names a key without holding anything open. Empty path means the hive root, and access holds
  // the rights asked for at the open.
  Hive hive = Hive::CurrentUser;
  std::vector<std::u16string> path;  // components below the hive root
  REGSAM access = KEY_ALL_ACCESS;
  bool predefined = false;
};

// The object behind an issued handle. It does not pin the key, so another caller can delete the
// key while the handle is open.
class RegistryKey : public KernelObject {
 public:
  explicit RegistryKey(KeyRef ref) : ref(std::move(ref)) {}
  KeyRef ref;
};

// Returns a copy, so the caller can go on with it after the handle is closed. The three predefined
// keys have no object and get full access here; MayWrite still decides on writes.
std::optional<KeyRef> Resolve(HKEY hKey) {
  if (hKey == HKEY_CURRENT_USER) return KeyRef{Hive::CurrentUser, {}, KEY_ALL_ACCESS, true};
  if (hKey == HKEY_LOCAL_MACHINE) return KeyRef{Hive::LocalMachine, {}, KEY_ALL_ACCESS, true};
  if (hKey == HKEY_CLASSES_ROOT) return KeyRef{Hive::ClassesRoot, {}, KEY_ALL_ACCESS, true};
  if (auto key = LookupHandleAs<RegistryKey>(reinterpret_cast<HANDLE>(hKey))) return key->ref;
  return std::nullopt;
}

// Splits a sub key at "\"; a trailing "\" is allowed, a leading one is not.
LSTATUS SplitSubKey(LPCWSTR subKey, std::vector<std::u16string>& out) {
  // No subkey means the key itself: out stays empty and the call succeeds.
  if (!subKey) return ERROR_SUCCESS;
  std::u16string_view text(subKey);
  if (!text.empty() && text[0] == u'\\') return ERROR_BAD_PATHNAME;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(u'\\', start);
    if (end == std::u16string_view::npos) end = text.size();
    // Empty parts are skipped, so a doubled or trailing backslash changes nothing: "Software\A\"
    // gives "Software" and "A".
    if (end > start) {
      if (end - start > 255) return ERROR_INVALID_PARAMETER;
      out.emplace_back(text.substr(start, end - start));
    }
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

std::string KeyFolder(const std::string& hiveFolder, const std::vector<std::u16string>& path) {
  std::string folder = hiveFolder;
  for (const std::u16string& c : path) folder += "/" + EncodeKeyName(c);
  return folder;
}

// Whether the key of a folder exists; the hive root always does.
LSTATUS CheckKey(const std::string& folder, bool isRoot, KeyData* data, LSTATUS missing) {
  KeyData local;
  KeyData& key = data ? *data : local;
  int err = 0;
  switch (LoadKey(folder, key, &err)) {
    case Load::Ok: return ERROR_SUCCESS;
    case Load::Missing:
    case Load::Stale:
      // A hive root exists without a key.dat, for example before the first write, and then counts
      // as an empty key. A corrupt root is still reported. For other keys the caller chooses the
      // code, to tell a key deleted under an open handle from one that was never found.
      if (isRoot) {
        key = KeyData();
        return ERROR_SUCCESS;
      }
      return missing;
    case Load::Corrupt: return ERROR_REGISTRY_CORRUPT;
    case Load::Failed: return ErrnoStatus(err);
  }
  return ERROR_BADKEY;
}

// All that a call needs once the handle is resolved. The members are copies and do not depend on
// the handle staying open.
struct OpenedKey {
  KeyRef ref;
  std::string hiveFolder;
  std::string folder;
};

// The start-entry key a reference names, if any (they always exist).
Autostart::MappedKey MappedKeyOf(const KeyRef& ref) {
  // Only paths in the user's hive are mapped; the same path under the machine hive is an ordinary
  // key.
  return ref.hive == Hive::CurrentUser ? Autostart::Classify(ref.path) : Autostart::MappedKey::None;
}

// The key behind a handle, checked to still exist.
LSTATUS OpenForUse(HKEY hKey, REGSAM need, OpenedKey& out, KeyData* data) {
  auto ref = Resolve(hKey);
  if (!ref) return ERROR_INVALID_HANDLE;
  // Compares only the rights specific to keys, the low 16 bits. A handle opened with KEY_READ
  // (0x20019) fails for KEY_SET_VALUE (0x2), as 0x19 & 0x2 is 0. A need of 0 accepts any handle.
  if ((ref->access & need & 0xFFFFu) != (need & 0xFFFFu)) return ERROR_ACCESS_DENIED;
  auto hiveFolder = HiveFolder(ref->hive);
  if (!hiveFolder) return ERROR_PATH_NOT_FOUND;
  out.ref = *ref;
  out.hiveFolder = *hiveFolder;
  out.folder = KeyFolder(*hiveFolder, ref->path);
  // A mapped key has no folder here to check, so data is left untouched and callers must turn to
  // Autostart.
  if (MappedKeyOf(*ref) != Autostart::MappedKey::None) return ERROR_SUCCESS;
  return CheckKey(out.folder, ref->path.empty(), data, ERROR_KEY_DELETED);
}

constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE;

// The key a handle names, the parts of a subkey below it and the hive's
// folder, for a call that asks for samDesired there.
LSTATUS ResolveSubKey(HKEY hKey, LPCWSTR subKey, REGSAM samDesired, std::optional<KeyRef>& ref,
                      std::vector<std::u16string>& parts, std::optional<std::string>& hiveFolder) {
  ref = Resolve(hKey);
  if (!ref) return ERROR_INVALID_HANDLE;
  if (LSTATUS s = SplitSubKey(subKey, parts); s != ERROR_SUCCESS) return s;
  // Asking for a write right in a hive the caller may not write fails already at the open, before
  // the key is looked up.
  if ((samDesired & kWriteRights) && !MayWrite(ref->hive)) return ERROR_ACCESS_DENIED;
  hiveFolder = HiveFolder(ref->hive);
  return hiveFolder ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
}

// The caller owns the new handle and gives it back with RegCloseKey.
HKEY IssueHandle(KeyRef ref) {
  return reinterpret_cast<HKEY>(RegisterHandle(std::make_shared<RegistryKey>(std::move(ref))));
}

// A null name and an empty one both stand for the default value.
std::u16string ValueName(LPCWSTR name) { return name ? std::u16string(name) : std::u16string(); }

std::u16string FromAnsi(LPCSTR text) { return text ? AnsiToUtf16(text) : std::u16string(); }

// Deletes the tree of a key folder; keepKey empties it instead.
LSTATUS DeleteTree(const OpenedKey& key, bool keepKey) {
  if (!MayWrite(key.ref.hive)) return ERROR_ACCESS_DENIED;
  HiveLock lock;
  // The lock comes before the check, so the key found here cannot be removed by another writer in
  // the meantime.
  if (LSTATUS s = lock.Acquire(key.hiveFolder, key.ref.hive); s != ERROR_SUCCESS) return s;
  KeyData data;
  bool isRoot = key.ref.path.empty();
  if (LSTATUS s = CheckKey(key.folder, isRoot, &data, ERROR_FILE_NOT_FOUND); s != ERROR_SUCCESS) return s;
  // A hive root is never removed, only emptied, even when the caller wants the key gone.
  if (!keepKey && !isRoot) return RemoveKeyFolder(key.hiveFolder, key.folder);
  for (const SubKey& sub : ListSubKeys(key.folder)) {
    // Subkeys go one after the other, so an error leaves the earlier ones deleted and the values
    // still in place.
    if (LSTATUS s = RemoveKeyFolder(key.hiveFolder, sub.folder); s != ERROR_SUCCESS) return s;
  }
  // Nothing to clear means no write, so a root without a key.dat does not get one here.
  if (data.values.empty()) return ERROR_SUCCESS;
  data.values.clear();
  return StoreKey(key.folder, data, key.ref.hive);
}

// Opens the subkey only to resolve and check it. The temporary handle is closed at once, and out
// stays usable because it holds copies.
LSTATUS OpenSub(HKEY hKey, const std::u16string& subKey, OpenedKey& out) {
  HKEY sub = nullptr;
  LSTATUS s = RegOpenKeyExW(hKey, subKey.c_str(), 0, KEY_READ, &sub);
  if (s != ERROR_SUCCESS) return s;
  s = OpenForUse(sub, 0, out, nullptr);
  RegCloseKey(sub);
  return s;
}

}  // namespace

void SetRegistryMachineRoot(const std::string& folder) {
  std::lock_guard<std::mutex> guard(g_settingsLock);
  g_machineRoot = folder;
}

std::string GetRegistryMachineRoot() { return MachineRoot(); }

void SetRegistryBootId(const std::string& bootId) {
  std::lock_guard<std::mutex> guard(g_settingsLock);
  g_bootIdOverride = bootId;
}

}  // namespace Platform

using namespace Platform;

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR subKey, DWORD options, REGSAM samDesired, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::optional<KeyRef> ref;
  std::vector<std::u16string> parts;
  std::optional<std::string> hiveFolder;
  if (LSTATUS s = ResolveSubKey(hKey, subKey, samDesired, ref, parts, hiveFolder); s != ERROR_SUCCESS) return s;
  // The new handle has the rights asked for now, not those of the parent handle, and starts from
  // the parent's full path.
  KeyRef opened{ref->hive, ref->path, samDesired, false};
  opened.path.insert(opened.path.end(), parts.begin(), parts.end());
  std::string folder = KeyFolder(*hiveFolder, opened.path);
  if (MappedKeyOf(opened) == Autostart::MappedKey::None) {
    // Without a subkey the handle's own key is opened again, so its absence means that it was
    // deleted and not that a name is wrong.
    LSTATUS s = CheckKey(folder, opened.path.empty(), nullptr, parts.empty() ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND);
    if (s != ERROR_SUCCESS) return s;
    // The key's access list: a folder its owner may not write lets nobody change the key.
    struct stat st;
    // The mode bit is looked at directly because root gets past the usual permission checks. A
    // hive root with no folder yet passes, since stat fails there.
    if ((samDesired & kWriteRights) && ::stat(folder.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR))
      return ERROR_ACCESS_DENIED;
  }
  *result = IssueHandle(std::move(opened));
  return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR subKey, DWORD options, REGSAM samDesired, PHKEY result) {
  std::u16string wide = FromAnsi(subKey);
  return RegOpenKeyExW(hKey, subKey ? wide.c_str() : nullptr, options, samDesired, result);
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                        REGSAM samDesired, const SECURITY_ATTRIBUTES* security, PHKEY result,
                        LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  // Null is refused, while an empty string is accepted and opens the key of the handle itself.
  if (!subKey) return ERROR_BADKEY;
  std::optional<KeyRef> ref;
  std::vector<std::u16string> parts;
  std::optional<std::string> hiveFolder;
  if (LSTATUS s = ResolveSubKey(hKey, subKey, samDesired, ref, parts, hiveFolder); s != ERROR_SUCCESS) return s;
  const bool wantVolatile = (options & REG_OPTION_VOLATILE) != 0;

  KeyRef opened{ref->hive, ref->path, samDesired, false};
  std::string folder = KeyFolder(*hiveFolder, opened.path);
  KeyData parent;
  if (LSTATUS s = CheckKey(folder, opened.path.empty(), &parent, ERROR_KEY_DELETED); s != ERROR_SUCCESS) return s;

  // Walk down without the lock while the keys exist.
  std::size_t i = 0;
  // The common case, where all keys exist, ends here without taking the lock. Any state other than
  // Ok stops the walk, and the pass under the lock finds out why.
  for (; i < parts.size(); ++i) {
    std::string child = folder + "/" + EncodeKeyName(parts[i]);
    KeyData data;
    if (LoadKey(child, data) != Load::Ok) break;
    folder = child;
    parent = std::move(data);
    opened.path.push_back(parts[i]);
  }
  DWORD how = REG_OPENED_EXISTING_KEY;
  if (i < parts.size()) {
    // Needed besides the check in ResolveSubKey, which looks only at the rights asked for: a
    // caller asking just for KEY_READ gets this far, but creating a key is a write all the same.
    if (!MayWrite(ref->hive)) return ERROR_ACCESS_DENIED;
    // The right to create must come from the parent handle, not from samDesired, which describes
    // the new one.
    if (!ref->predefined && !(ref->access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    HiveLock lock;
    if (LSTATUS s = lock.Acquire(*hiveFolder, ref->hive); s != ERROR_SUCCESS) return s;
    // Someone may have removed the parent meanwhile.
    if (LSTATUS s = CheckKey(folder, opened.path.empty(), &parent, ERROR_KEY_DELETED); s != ERROR_SUCCESS) return s;
    for (; i < parts.size(); ++i) {
      std::string child = folder + "/" + EncodeKeyName(parts[i]);
      KeyData data;
      int err = 0;
      // Looked up again under the lock, because another caller may have made the key since the
      // first walk. It is then opened like any existing key.
      Load state = LoadKey(child, data, &err);
      if (state == Load::Corrupt) return ERROR_REGISTRY_CORRUPT;
      if (state == Load::Failed) return ErrnoStatus(err);
      if (state != Load::Ok) {
        // A lasting key below a volatile one would lose its parent at the next boot.
        if (parent.isVolatile && !wantVolatile) return ERROR_CHILD_MUST_BE_VOLATILE;
        if (state == Load::Stale) {
          // The whole old folder goes, or subkeys left from an earlier boot could come back to
          // life under the new key.
          if (LSTATUS s = RemoveKeyFolder(*hiveFolder, child); s != ERROR_SUCCESS) return s;
        }
        // An existing folder is fine: it has no key.dat, for example because an earlier creation
        // stopped between the two steps. The key exists only once StoreKey has written the file.
        if (::mkdir(child.c_str(), FolderMode(ref->hive)) != 0 && errno != EEXIST) return ErrnoStatus(errno);
        data = KeyData();
        data.name = parts[i];
        // Keys made on the way are volatile only below a volatile key, so a
        // volatile leaf never takes a shared parent such as "Software" with it.
        data.isVolatile = i + 1 == parts.size() ? wantVolatile : parent.isVolatile;
        // With "Software\A\B" asked for as volatile and none of them present, "Software" and "A"
        // are stored as lasting keys and only "B" gets the boot id.
        if (data.isVolatile) data.bootId = CurrentBootId();
        if (LSTATUS s = StoreKey(child, data, ref->hive); s != ERROR_SUCCESS) return s;
        how = REG_CREATED_NEW_KEY;
      }
      folder = child;
      // The key just made or found becomes the parent for the next part, so its volatile flag
      // decides there.
      parent = std::move(data);
      opened.path.push_back(parts[i]);
    }
  }
  if (disposition) *disposition = how;
  *result = IssueHandle(std::move(opened));
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey) {
  // Predefined keys were never registered as handles, so closing them does nothing and succeeds.
  if (hKey == HKEY_CURRENT_USER || hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
  HANDLE handle = reinterpret_cast<HANDLE>(hKey);
  // Looked up by type first, so a handle of another kind is refused and not closed by mistake.
  if (!LookupHandleAs<RegistryKey>(handle)) return ERROR_INVALID_HANDLE;
  UnregisterHandle(handle);
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize) {
  if (data && !dataSize) return ERROR_INVALID_PARAMETER;
  OpenedKey key;
  KeyData stored;
  if (LSTATUS s = OpenForUse(hKey, KEY_QUERY_VALUE, key, &stored); s != ERROR_SUCCESS) return s;
  // Receives the value of a start-up key, so the size and copy steps below serve both sources.
  Value mapped;
  if (Autostart::MappedKey which = MappedKeyOf(key.ref); which != Autostart::MappedKey::None) {
    auto config = UserConfigFolder();
    if (!config) return ERROR_PATH_NOT_FOUND;
    if (LSTATUS s = Autostart::QueryValue(*config, which, ValueName(valueName), &mapped.type, &mapped.data);
        s != ERROR_SUCCESS)
      return s;
  }
  const Value* v = MappedKeyOf(key.ref) != Autostart::MappedKey::None ? &mapped : stored.Find(ValueName(valueName));
  if (!v) return ERROR_FILE_NOT_FOUND;
  if (type) *type = v->type;
  DWORD size = static_cast<DWORD>(v->data.size());
  if (data) {
    // The needed size is given back along with the error, and the type has been set by then, so
    // the caller can try again with a larger buffer. With no buffer at all the call succeeds and
    // only answers type and size.
    if (*dataSize < size) {
      *dataSize = size;
      return ERROR_MORE_DATA;
    }
    std::memcpy(data, v->data.data(), size);
  }
  if (dataSize) *dataSize = size;
  return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD dataSize) {
  if (!data && dataSize) return ERROR_INVALID_PARAMETER;
  OpenedKey key;
  if (LSTATUS s = OpenForUse(hKey, KEY_SET_VALUE, key, nullptr); s != ERROR_SUCCESS) return s;
  // Checked again although the open did so, because the effective user may have changed since the
  // handle was issued.
  if (!MayWrite(key.ref.hive)) return ERROR_ACCESS_DENIED;
  std::u16string name = ValueName(valueName);
  if (name.size() > 16383) return ERROR_INVALID_PARAMETER;
  // Start-up entries live outside the hive folder, so they are written without the hive lock.
  if (Autostart::MappedKey which = MappedKeyOf(key.ref); which != Autostart::MappedKey::None) {
    auto config = UserConfigFolder();
    if (!config) return ERROR_PATH_NOT_FOUND;
    return Autostart::SetValue(*config, which, name, type, std::string_view(reinterpret_cast<const char*>(data), dataSize));
  }
  HiveLock lock;
  if (LSTATUS s = lock.Acquire(key.hiveFolder, key.ref.hive); s != ERROR_SUCCESS) return s;
  KeyData stored;
  // Read again under the lock. Changing an older copy would lose values that another writer stored
  // in between.
  if (LSTATUS s = CheckKey(key.folder, key.ref.path.empty(), &stored, ERROR_KEY_DELETED); s != ERROR_SUCCESS) return s;
  std::string bytes(reinterpret_cast<const char*>(data), dataSize);
  // An existing value keeps its place and the spelling of its name; only type and data change.
  if (Value* v = stored.Find(name)) {
    v->type = type;
    v->data = std::move(bytes);
  } else {
    stored.values.push_back({name, type, std::move(bytes)});
  }
  return StoreKey(key.folder, stored, key.ref.hive);
}

LSTATUS RegSetKeyValueW(HKEY hKey, LPCWSTR subKey, LPCWSTR valueName, DWORD type, LPCVOID data,
                        DWORD dataSize) {
  HKEY target = nullptr;
  // Creates missing keys on the way. A null subkey is passed on as an empty string because
  // RegCreateKeyExW refuses null, and KEY_SET_VALUE is all the next call needs.
  LSTATUS s = RegCreateKeyExW(hKey, subKey ? subKey : u"", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                              nullptr, &target, nullptr);
  if (s != ERROR_SUCCESS) return s;
  s = RegSetValueExW(target, valueName, 0, type, static_cast<const BYTE*>(data), dataSize);
  RegCloseKey(target);
  return s;
}

LSTATUS RegSetKeyValueA(HKEY hKey, LPCSTR subKey, LPCSTR valueName, DWORD type, LPCVOID data,
                        DWORD dataSize) {
  std::u16string wideSub = FromAnsi(subKey);
  std::u16string wideName = FromAnsi(valueName);
  if (data && (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ)) {
    // Converts all dataSize bytes, null characters included, so the parts of a multi-string stay
    // together. The size is then counted anew: the 3 bytes of "ab" with its terminator become 6.
    // Other types are passed on byte for byte.
    std::u16string text = AnsiToUtf16(std::string_view(static_cast<const char*>(data), dataSize));
    return RegSetKeyValueW(hKey, subKey ? wideSub.c_str() : nullptr, valueName ? wideName.c_str() : nullptr, type,
                           text.data(), static_cast<DWORD>(text.size() * sizeof(char16_t)));
  }
  return RegSetKeyValueW(hKey, subKey ? wideSub.c_str() : nullptr, valueName ? wideName.c_str() : nullptr, type,
                         data, dataSize);
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR valueName) {
  OpenedKey key;
  if (LSTATUS s = OpenForUse(hKey, KEY_SET_VALUE, key, nullptr); s != ERROR_SUCCESS) return s;
  if (!MayWrite(key.ref.hive)) return ERROR_ACCESS_DENIED;
  if (Autostart::MappedKey which = MappedKeyOf(key.ref); which != Autostart::MappedKey::None) {
    auto config = UserConfigFolder();
    if (!config) return ERROR_PATH_NOT_FOUND;
    return Autostart::DeleteValue(*config, which, ValueName(valueName));
  }
  HiveLock lock;
  if (LSTATUS s = lock.Acquire(key.hiveFolder, key.ref.hive); s != ERROR_SUCCESS) return s;
  KeyData stored;
  if (LSTATUS s = CheckKey(key.folder, key.ref.path.empty(), &stored, ERROR_KEY_DELETED); s != ERROR_SUCCESS) return s;
  std::u16string name = ValueName(valueName);
  // Searched in the copy read under the lock, by the same case rule as Find; an iterator is needed
  // for the erase.
  auto it = std::find_if(stored.values.begin(), stored.values.end(),
                         [&](const Value& v) { return NamesEqual(v.name, name); });
  if (it == stored.values.end()) return ERROR_FILE_NOT_FOUND;
  stored.values.erase(it);
  return StoreKey(key.folder, stored, key.ref.hive);
}

LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR valueName) {
  std::u16string wide = FromAnsi(valueName);
  // Null stays null, so the wide call sees the same default value.
  return RegDeleteValueW(hKey, valueName ? wide.c_str() : nullptr);
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  OpenedKey key;
  if (LSTATUS s = OpenSub(hKey, subKey, key); s != ERROR_SUCCESS) return s;
  // An empty subkey on a predefined key leads to the hive root, which cannot be deleted.
  if (key.ref.path.empty() || !MayWrite(key.ref.hive)) return ERROR_ACCESS_DENIED;
  HiveLock lock;
  if (LSTATUS s = lock.Acquire(key.hiveFolder, key.ref.hive); s != ERROR_SUCCESS) return s;
  // OpenSub ran without the lock, so the key is checked again now that no other writer can remove
  // it.
  if (LSTATUS s = CheckKey(key.folder, false, nullptr, ERROR_FILE_NOT_FOUND); s != ERROR_SUCCESS) return s;
  // Only live subkeys stand in the way. Values do not, and stale subkeys of an earlier boot are
  // removed along with the key.
  if (!ListSubKeys(key.folder).empty()) return ERROR_ACCESS_DENIED;
  return RemoveKeyFolder(key.hiveFolder, key.folder);
}

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR subKey) {
  OpenedKey key;
  // With a subkey that key goes together with its tree. Without one the handle's own key stays,
  // but loses its values and subkeys.
  if (subKey) {
    if (LSTATUS s = OpenSub(hKey, subKey, key); s != ERROR_SUCCESS) return s;
    return DeleteTree(key, false);
  }
  if (LSTATUS s = OpenForUse(hKey, 0, key, nullptr); s != ERROR_SUCCESS) return s;
  return DeleteTree(key, true);
}

LSTATUS SHDeleteKeyW(HKEY hKey, LPCWSTR subKey) {
  // An empty subkey must be stopped here, because RegDeleteTreeW would take it as the handle's own
  // key and delete that.
  if (!subKey || !*subKey) return ERROR_INVALID_PARAMETER;
  return RegDeleteTreeW(hKey, subKey);
}

LSTATUS SHDeleteKeyA(HKEY hKey, LPCSTR subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  std::u16string wide = FromAnsi(subKey);
  return SHDeleteKeyW(hKey, wide.c_str());
}

namespace {
LSTATUS CopyName(std::u16string_view name, LPWSTR buffer, LPDWORD length) {
  if (!buffer || !length) return ERROR_INVALID_PARAMETER;
  // On input the length counts the terminator, on output it does not: "abc" needs at least 4 and
  // is answered with 3. If the buffer is too small, the length is left as it was.
  if (name.size() >= *length) {
    return ERROR_MORE_DATA;
  }
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = 0;
  *length = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}
}  // namespace

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved,
                      LPWSTR keyClass, LPDWORD classLength, PFILETIME lastWriteTime) {
  OpenedKey key;
  if (LSTATUS s = OpenForUse(hKey, KEY_ENUMERATE_SUB_KEYS, key, nullptr); s != ERROR_SUCCESS) return s;
  // Listed afresh at each call, so creating or deleting subkeys between two calls shifts the
  // index. A caller that deletes while it enumerates should not count on the next index.
  std::vector<SubKey> subs = ListSubKeys(key.folder);
  if (index >= subs.size()) return ERROR_NO_MORE_ITEMS;
  if (LSTATUS s = CopyName(subs[index].name, name, nameLength); s != ERROR_SUCCESS) return s;
  // Classes are not stored, so the class is always answered as empty.
  if (keyClass && classLength && *classLength > 0) keyClass[0] = 0;
  if (classLength) *classLength = 0;
  if (lastWriteTime) {
    struct stat st;
    ULONGLONG ticks = 0;
    if (::stat((subs[index].folder + "/key.dat").c_str(), &st) == 0) {
      // Windows counts 100 ns steps from 1601 and Unix seconds from 1970, which lie 11644473600
      // seconds apart. One second after the start of 1970 thus becomes 11644473601 * 10000000. If
      // key.dat cannot be examined, the time is 0.
      ticks = (static_cast<ULONGLONG>(st.st_mtim.tv_sec) + 11644473600ull) * 10000000ull +
              static_cast<ULONGLONG>(st.st_mtim.tv_nsec) / 100;
    }
    lastWriteTime->dwLowDateTime = static_cast<DWORD>(ticks);
    lastWriteTime->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  }
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD index, LPWSTR valueName, LPDWORD valueNameLength, LPDWORD reserved,
                      LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  if (data && !dataSize) return ERROR_INVALID_PARAMETER;
  OpenedKey key;
  KeyData stored;
  if (LSTATUS s = OpenForUse(hKey, KEY_QUERY_VALUE, key, &stored); s != ERROR_SUCCESS) return s;
  // Values come in the order they are stored in key.dat, not sorted like subkeys. Deleting one
  // moves the later ones down by one index.
  if (index >= stored.values.size()) return ERROR_NO_MORE_ITEMS;
  const Value& v = stored.values[index];
  // The name is handled first, so a name buffer that is too small returns before type and data
  // size are set.
  if (LSTATUS s = CopyName(v.name, valueName, valueNameLength); s != ERROR_SUCCESS) return s;
  if (type) *type = v.type;
  DWORD size = static_cast<DWORD>(v.data.size());
  if (data) {
    // The name has already been copied when this error is returned, and its length now excludes
    // the terminator. A caller trying again must set both lengths anew.
    if (*dataSize < size) {
      *dataSize = size;
      return ERROR_MORE_DATA;
    }
    std::memcpy(data, v.data.data(), size);
  }
  if (dataSize) *dataSize = size;
  return ERROR_SUCCESS;
}
