/*
 * Presents the kernel's mount table as Windows volumes, device names and drive letters. The text
 * is parsed afresh for each query into volumes keyed by device number, and a volume's name is just
 * those numbers printed, so a later call can parse the name and find the volume again without any
 * stored table. Only an enumeration keeps state: its handle owns the list of names read at the
 * start. Drive letters take a shorter path that looks at mount points alone.
 */
#include "Platform/Win32/Volume.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>
#include <vector>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Win32/PathMap.h"

namespace Platform {
namespace {

std::atomic<MountInfoSource> g_source{nullptr};

std::string ReadProcMountInfo() {
  // A file that cannot be opened leaves the text empty, which the callers see as a table without
  // lines.
  std::ifstream in("/proc/self/mountinfo", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Volume {
  unsigned major = 0;
  unsigned minor = 0;
  std::u16string device;             // "\Device\sda1"
  std::vector<std::u16string> paths;  // each ending in "\"
};

// Undoes the octal escapes of the mount table ("\040" for a blank).
std::string Unescape(std::string_view field) {
  auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // "\040" becomes 0*64 + 4*8 + 0 = 32, a blank. A backslash without three octal digits after it
    // is copied as it stands. This must run after a line is split into words, or the blanks it
    // restores would split the field.
    if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
        isOctal(field[i + 3])) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += field[i];
  }
  return out;
}

std::u16string DeviceName(unsigned major, unsigned minor, const std::string& type, const std::string& source) {
  std::string name;
  // A source under /dev counts only with a nonzero major number; otherwise the type and both
  // numbers make the name. Slashes turn into underscores so that the name stays one component
  // after "\Device\".
  if (major != 0 && source.starts_with("/dev/") && source.size() > 5) {
    name = source.substr(5);
    for (char& c : name)
      if (c == '/' || c == '\\') c = '_';
  } else {
    name = type.empty() ? std::string("none") : type;
    for (char& c : name)
      if (c == '/' || c == '\\') c = '_';
    name += "_" + std::to_string(major) + "_" + std::to_string(minor);
  }
  return u"\\Device\\" + Utf8ToUtf16(name);
}

// C:\ is / on every machine: when no line of a mount table mounts /, as in
// some containers, the device that holds / stands for it.
void AddRootVolume(std::vector<Volume>& volumes) {
  for (const Volume& v : volumes)
    for (const std::u16string& p : v.paths)
      if (p == u"C:\\") return;
  struct stat st {};
  if (::stat("/", &st) != 0) return;
  const unsigned major = ::major(st.st_dev), minor = ::minor(st.st_dev);
  for (Volume& v : volumes)
    if (v.major == major && v.minor == minor) {
      v.paths.insert(v.paths.begin(), u"C:\\");
      return;
    }
  // The empty source makes DeviceName use the type, so a root on device 8:1 is called
  // "\Device\rootfs_8_1". Inserted in front, it becomes the first volume of an enumeration.
  volumes.insert(volumes.begin(), Volume{major, minor, DeviceName(major, minor, "rootfs", ""), {u"C:\\"}});
}

// The volumes of the mount table, in the order of their first line.
std::vector<Volume> ReadVolumes() {
  MountInfoSource source = g_source.load();
  std::string text = source ? source() : ReadProcMountInfo();
  std::vector<Volume> volumes;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream words(line);
    for (std::string w; words >> w;) fields.push_back(w);
    // id parent major:minor root mount-point options [optional...] - type source super
    std::size_t dash = 0;
    // The number of optional fields varies, so the separator has to be searched for. In "36 25 8:1
    // / /boot rw shared:1 - ext4 /dev/sda1 rw" it is field 7, the type field 8 and the source
    // field 9. The search starts at 6, so a dash of 0 can only mean "not found".
    for (std::size_t i = 6; i < fields.size(); ++i)
      if (fields[i] == "-") {
        dash = i;
        break;
      }
    if (fields.size() < 7 || dash == 0) continue;
    unsigned major = 0, minor = 0;
    if (std::sscanf(fields[2].c_str(), "%u:%u", &major, &minor) != 2) continue;
    std::string type = dash + 1 < fields.size() ? fields[dash + 1] : std::string();
    std::string src = dash + 2 < fields.size() ? Unescape(fields[dash + 2]) : std::string();
    Volume* volume = nullptr;
    // Lines with the same device number belong to one volume, whose device name comes from the
    // first of them.
    for (Volume& v : volumes)
      if (v.major == major && v.minor == minor) volume = &v;
    if (!volume) {
      // The volume is added before its mount path is judged, so one seen only through a mounted
      // folder still exists, with no paths. The pointer taken next holds for this line only, since
      // a later push_back may move the elements.
      volumes.push_back(Volume{major, minor, DeviceName(major, minor, type, src), {}});
      volume = &volumes.back();
    }
    const std::string mountPoint = Unescape(fields[4]);
    // A folder of the volume mounted elsewhere is not a mount path of it; the
    // root is C:\ whatever is mounted there (a bind mount, an overlay).
    if (Unescape(fields[3]) != "/" && mountPoint != "/") continue;
    std::u16string path = FromNativePath(mountPoint);
    if (path.empty() || path.back() != u'\\') path += u'\\';
    bool known = false;
    // A folder mounted over twice with the same volume is listed once.
    for (const auto& p : volume->paths) known = known || p == path;
    if (!known) volume->paths.push_back(path);
  }
  if (!volumes.empty()) AddRootVolume(volumes);  // an unreadable table gives no volume at all
  return volumes;
}

// Device 8:1 gives "\\?\Volume{00000008-0000-0000-0000-000000000001}\". That is 49 characters,
// well within the buffer. ParseVolumeName reads this same layout back, so the two must change
// together.
std::u16string VolumeGuidName(const Volume& v) {
  char text[64];
  std::snprintf(text, sizeof text, "\\\\?\\Volume{%08X-0000-0000-0000-%012X}\\", v.major, v.minor);
  return Utf8ToUtf16(text);
}

// Parses "Volume{...}" (with or without "\\?\" and the trailing "\").
bool ParseVolumeName(std::u16string_view name, unsigned& major, unsigned& minor) {
  if (name.starts_with(u"\\\\?\\")) name.remove_prefix(4);
  if (name.ends_with(u"\\")) name.remove_suffix(1);
  constexpr std::u16string_view head = u"Volume{", middle = u"-0000-0000-0000-";
  // The exact length, 7 + 8 + 16 + 12 + 1 = 44, is tested first, which keeps the substr offsets
  // here and below inside the name.
  if (name.size() != head.size() + 8 + middle.size() + 12 + 1 || !name.starts_with(head) ||
      name.substr(head.size() + 8, middle.size()) != middle || name.back() != u'}')
    return false;
  auto hex = [](std::u16string_view digits, unsigned& value) {
    unsigned long long v = 0;
    for (char16_t c : digits) {
      // Only upper-case digits pass, the form VolumeGuidName prints.
      int d = (c >= u'0' && c <= u'9') ? c - u'0' : (c >= u'A' && c <= u'F') ? c - u'A' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    // Twelve digits can hold 48 bits, more than an unsigned minor number; such a value is refused
    // instead of cut short.
    if (v > 0xFFFFFFFFull) return false;
    value = static_cast<unsigned>(v);
    return true;
  };
  return hex(name.substr(head.size(), 8), major) && hex(name.substr(head.size() + 8 + middle.size(), 12), minor);
}

// The answer points into the caller's vector, which must outlive it.
const Volume* FindVolume(const std::vector<Volume>& volumes, std::u16string_view name) {
  unsigned major = 0, minor = 0;
  if (!ParseVolumeName(name, major, minor)) return nullptr;
  for (const Volume& v : volumes)
    if (v.major == major && v.minor == minor) return &v;
  return nullptr;
}

// The state of one enumeration. The names are a snapshot, so mounts that come or go meanwhile do
// not disturb it. m_next starts at 1 because FindFirstVolumeW has already delivered name 0.
class FindVolumeObject : public KernelObject {
 public:
  explicit FindVolumeObject(std::vector<std::u16string> names) : m_names(std::move(names)) {}
  std::vector<std::u16string> m_names;
  std::size_t m_next = 1;
};

bool CopyName(const std::u16string& name, LPWSTR buffer, DWORD length) {
  // The length includes the terminator: a name of 49 characters needs 50. On failure the buffer is
  // left untouched.
  if (!buffer || name.size() + 1 > length) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  name.copy(buffer, name.size());
  buffer[name.size()] = 0;
  return true;
}

// Every mount point of the mount table, native form.
std::vector<std::string> ReadMountPoints() {
  MountInfoSource source = g_source.load();
  std::istringstream lines(source ? source() : ReadProcMountInfo());
  std::vector<std::string> points;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    // The mount point is the fifth word, so the rest of the line is not read; a shorter line is
    // skipped.
    for (std::string w; fields.size() < 5 && words >> w;) fields.push_back(w);
    if (fields.size() == 5) points.push_back(Unescape(fields[4]));
  }
  return points;
}

}  // namespace

void SetMountInfoSource(MountInfoSource source) { g_source.store(source); }

std::u16string LogicalDriveList() {
  const std::vector<std::string> points = ReadMountPoints();
  std::u16string list = u"C:\\";
  // Appended as a character, because a literal assigned to the string ends at its first NUL.
  list += u'\0';
  for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
    if (letter == u'C') continue;
    const std::string folder = GetDriveMountFolder(letter);
    bool mounted = false;
    for (const std::string& p : points) mounted = mounted || p == folder;
    if (!mounted) continue;
    list += letter;
    list += u":\\";
    list += u'\0';
  }
  return list;
}

}  // namespace Platform

DWORD GetLogicalDriveStringsW(DWORD bufferLength, LPWSTR buffer) {
  const std::u16string list = Platform::LogicalDriveList();
  // With C: and D: the list is 8 characters long: a buffer below 9 gets the answer 9, a large
  // enough one gets 8.
  if (!buffer || list.size() + 1 > bufferLength) return static_cast<DWORD>(list.size() + 1);
  list.copy(buffer, list.size());
  buffer[list.size()] = 0;
  return static_cast<DWORD>(list.size());
}

HANDLE FindFirstVolumeW(LPWSTR volumeName, DWORD length) {
  std::vector<std::u16string> names;
  for (const auto& v : Platform::ReadVolumes()) names.push_back(Platform::VolumeGuidName(v));
  if (names.empty()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return INVALID_HANDLE_VALUE;
  }
  // The name is copied before a handle is registered, so a buffer that is too short leaves no
  // handle behind.
  if (!Platform::CopyName(names.front(), volumeName, length)) return INVALID_HANDLE_VALUE;
  return Platform::RegisterHandle(std::make_shared<Platform::FindVolumeObject>(std::move(names)));
}

BOOL FindNextVolumeW(HANDLE findVolume, LPWSTR volumeName, DWORD length) {
  auto find = Platform::LookupHandleAs<Platform::FindVolumeObject>(findVolume);
  if (!find) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (find->m_next >= find->m_names.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  if (!Platform::CopyName(find->m_names[find->m_next], volumeName, length)) return FALSE;
  // Moves on only after a successful copy, so a caller whose buffer was too short can ask again
  // for the same volume.
  ++find->m_next;
  return TRUE;
}

BOOL FindVolumeClose(HANDLE findVolume) {
  // The type check keeps this call from closing a handle of another kind.
  if (!Platform::LookupHandleAs<Platform::FindVolumeObject>(findVolume)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(findVolume);
}

DWORD QueryDosDeviceW(LPCWSTR deviceName, LPWSTR targetPath, DWORD maxLength) {
  if (!deviceName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto volumes = Platform::ReadVolumes();
  const Platform::Volume* v = Platform::FindVolume(volumes, deviceName);
  // FindVolume also accepts names with "\\?\" or a trailing backslash, so those forms are refused
  // here.
  if (!v || std::u16string_view(deviceName).starts_with(u"\\") ||
      std::u16string_view(deviceName).ends_with(u"\\")) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  // Room for two terminators: "\Device\sda1" has 12 characters and needs 14.
  DWORD needed = static_cast<DWORD>(v->device.size() + 2);
  if (!targetPath || maxLength < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  v->device.copy(targetPath, v->device.size());
  targetPath[v->device.size()] = 0;
  targetPath[v->device.size() + 1] = 0;
  return needed;
}

BOOL GetVolumePathNamesForVolumeNameW(LPCWSTR volumeName, LPWSTR volumePathNames, DWORD bufferLength,
                                      PDWORD returnLength) {
  std::u16string_view name = volumeName ? std::u16string_view(volumeName) : std::u16string_view();
  if (!name.starts_with(u"\\\\?\\") || !name.ends_with(u"\\")) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  auto volumes = Platform::ReadVolumes();
  const Platform::Volume* v = Platform::FindVolume(volumes, name);
  if (!v) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::u16string list;
  // The paths "C:\" and "C:\boot\" give 4 + 9 characters, and the closing terminator makes 14.
  for (const auto& p : v->paths) list += p + u'\0';
  list += u'\0';
  // Stored before the buffer is judged, so a call with a null buffer learns the size it needs.
  if (returnLength) *returnLength = static_cast<DWORD>(list.size());
  if (!volumePathNames || bufferLength < list.size()) {
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  list.copy(volumePathNames, list.size());
  return TRUE;
}
