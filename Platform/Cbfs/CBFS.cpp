/*
 * Offers a Windows-style virtual disk interface on top of FUSE: a Storage object holds the state
 * and the mount, and the methods check that state, change it and record a code and text through
 * SetError. The way up is CreateStorage, MountMedia, AddMountingPoint, and the way down
 * RemoveMountingPoint, UnmountMedia, DeleteStorage. Mounting too early returns an error, while a
 * repeated MountMedia or UnmountMedia succeeds without an event. The Fire methods are the default
 * answers to events, and two free functions near the end serve callers that hold the object as an
 * untyped pointer.
 */
#include "Platform/Cbfs/CBFS.h"

#include <limits.h>
#include <unistd.h>

#include <string>

#include "Platform/Cbfs/FuseOperations.h"
#include "Platform/Cbfs/Storage.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/PathMap.h"

using Platform::Cbfs::Storage;

namespace {

// Changes ASCII letters only, which keeps setting names independent of the locale.
std::u16string Lower(std::u16string text) {
  for (auto& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return text;
}

char16_t UpperLetter(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// The drive letter of a mounting-point text ("W:" or "W:;network;names"),
// 0 when there is none.
char16_t LetterOf(LPCWSTR mountingPoint) {
  if (!mountingPoint) return 0;
  std::u16string_view text(mountingPoint);
  // When there is no ";" find gives npos, and substr then keeps the whole text.
  text = text.substr(0, text.find(u';'));
  // Exactly a letter and a colon may remain, so "W:\" is refused.
  if (text.size() != 2 || text[1] != u':') return 0;
  const char16_t letter = UpperLetter(text[0]);
  if (letter < u'A' || letter > u'Z' || letter == u'C') return 0;
  return letter;
}

}  // namespace

CBFS::CBFS() : storage_(std::make_unique<Storage>(this)) {
  storage_->properties[19] = 0;
  storage_->properties[25] = 0;
}

CBFS::~CBFS() {
  // The derived object is gone: no event may reach it any more.
  storage_->Unmount();
}

// Successful calls pass 0 and empty text, which clears an earlier error. The code is returned so
// that a caller can record and return in one statement.
INT CBFS::SetError(INT code, std::u16string text) {
  storage_->lastError = code;
  storage_->lastErrorText = std::move(text);
  return code;
}

INT CBFS::Initialize(LPCWSTR) {
  std::string reason;
  if (!Platform::Cbfs::IsFuseUsable(&reason)) return SetError(CBFS_ERROR_DRIVER_REQUIRED, Platform::Utf8ToUtf16(reason));
  return SetError(0, u"");
}

INT CBFS::GetDriverStatus(LPCWSTR, INT) {
  return Platform::Cbfs::IsFuseUsable(nullptr) ? CBFS_DRIVER_RUNNING : CBFS_DRIVER_NOT_INSTALLED;
}

INT64 CBFS::GetModuleVersion(LPCWSTR, INT) {
  const int version = fuse_version();  // 314 for 3.14
  // Packs the major number from bit 48 and the minor from bit 32: 314 gives 3 and 14.
  return (static_cast<INT64>(version / 100) << 48) | (static_cast<INT64>(version % 100) << 32);
}

// Nothing is installed; the call only reports whether FUSE can be used, with the same answer as
// Initialize.
INT CBFS::Install(LPCWSTR, LPCWSTR, LPCWSTR, INT, INT) {
  std::string reason;
  if (!Platform::Cbfs::IsFuseUsable(&reason)) return SetError(CBFS_ERROR_DRIVER_REQUIRED, Platform::Utf8ToUtf16(reason));
  return SetError(0, u"");
}

INT CBFS::Uninstall(LPCWSTR, LPCWSTR, LPCWSTR, INT) { return SetError(0, u""); }

// A bare name reads a setting, and "Name=Value" stores one and returns empty text. Names ignore
// ASCII case: "SectorSize=4096" is later found as "sectorsize".
std::u16string CBFS::Config(LPCWSTR setting) {
  if (!setting) return u"";
  std::u16string text(setting);
  const auto equal = text.find(u'=');
  if (equal == std::u16string::npos) {
    const std::u16string name = Lower(text);
    std::lock_guard lock(storage_->settingsLock);
    auto it = storage_->settings.find(name);
    if (it != storage_->settings.end()) return it->second;
    // The default applies only while nothing is stored; a setting stored with an empty value reads
    // back empty.
    return name == u"sectorsize" ? u"512" : u"";
  }
  std::lock_guard lock(storage_->settingsLock);
  // Split at the first "=", so the value may contain more of them.
  storage_->settings[Lower(text.substr(0, equal))] = text.substr(equal + 1);
  return u"";
}

INT CBFS::SetIntProperty(INT id, INT64 value) {
  storage_->properties[id] = value;
  return 0;
}

INT64 CBFS::GetIntProperty(INT id) {
  // Looks up with find, because operator[] would add an entry for each property that is merely
  // read.
  auto it = storage_->properties.find(id);
  return it == storage_->properties.end() ? 0 : it->second;
}

INT CBFS::SetStorageType(INT type) {
  storage_->storageType = type;
  return 0;
}

INT CBFS::SetStorageCharacteristics(INT characteristics) {
  storage_->characteristics = characteristics;
  return 0;
}

INT CBFS::SetFileSystemName(LPCWSTR name) {
  storage_->fileSystemName = name ? name : u"";
  return 0;
}

BOOL CBFS::GetActive() { return storage_->created ? TRUE : FALSE; }

INT CBFS::CreateStorage() {
  if (storage_->created) return SetError(ERROR_ALREADY_EXISTS, u"the storage exists");
  std::string reason;
  if (!Platform::Cbfs::IsFuseUsable(&reason)) return SetError(CBFS_ERROR_DRIVER_REQUIRED, Platform::Utf8ToUtf16(reason));
  // Only a flag: the FUSE mount itself waits for AddMountingPoint.
  storage_->created = true;
  return SetError(0, u"");
}

INT CBFS::MountMedia(INT) {
  if (!storage_->created) return SetError(ERROR_NOT_READY, u"no storage");
  if (storage_->mediaMounted) return SetError(0, u"");
  // Set before the event, so a handler already sees the media as mounted. The handler's result
  // does not undo it.
  storage_->mediaMounted = true;
  CBFSMountEventParams e;
  FireMount(&e);
  return SetError(0, u"");
}

INT CBFS::AddMountingPoint(LPCWSTR mountingPoint, INT, INT64) {
  if (!storage_->mediaMounted) return SetError(ERROR_NOT_READY, u"the media is not mounted");
  const char16_t letter = LetterOf(mountingPoint);
  if (!letter) return SetError(ERROR_INVALID_PARAMETER, u"a mounting point is a drive letter other than C");
  // One disk has at most one mounting point, which is why RemoveMountingPoint takes only index 0
  // or -1.
  if (storage_->Mounted()) return SetError(ERROR_ALREADY_EXISTS, u"the disk has its mounting point");
  std::string reason;
  // Mount returns an errno value. EEXIST keeps its meaning below and other failures become access
  // denied, with the reason as the error text.
  const int err = storage_->Mount(Platform::GetDriveMountFolder(letter), &reason);
  if (err == EEXIST) return SetError(ERROR_ALREADY_EXISTS, Platform::Utf8ToUtf16(reason));
  if (err != 0) return SetError(ERROR_ACCESS_DENIED, Platform::Utf8ToUtf16(reason));
  // The full text is kept, including what follows the ";".
  storage_->SetMountingPoint(mountingPoint);
  return SetError(0, u"");
}

INT CBFS::RemoveMountingPoint(INT index, LPCWSTR mountingPoint, INT, INT64) {
  if (!storage_->Mounted()) return SetError(ERROR_FILE_NOT_FOUND, u"no mounting point");
  if (index != 0 && index != -1) return SetError(ERROR_INVALID_PARAMETER, u"the disk has one mounting point");
  // Index -1 selects by name. Only the letters are compared, so "w:" removes "W:;network;names";
  // null gives letter 0 and matches nothing.
  if (index == -1 && LetterOf(mountingPoint) != LetterOf(storage_->MountingPoint().c_str()))
    return SetError(ERROR_FILE_NOT_FOUND, u"no such mounting point");
  storage_->Unmount();
  storage_->SetMountingPoint(u"");
  return SetError(0, u"");
}

INT CBFS::UnmountMedia(BOOL) {
  if (!storage_->mediaMounted) return SetError(0, u"");
  // The mount goes first, and the unmount event fires only after the state is cleared.
  storage_->Unmount();
  storage_->SetMountingPoint(u"");
  storage_->mediaMounted = false;
  CBFSUnmountEventParams e;
  FireUnmount(&e);
  return SetError(0, u"");
}

// Without force, mounted media blocks the call and the storage stays as it is. With force the
// media is unmounted first, event included.
INT CBFS::DeleteStorage(BOOL force) {
  if (storage_->mediaMounted) {
    if (!force) return SetError(ERROR_BUSY, u"the media is mounted");
    UnmountMedia(TRUE);
  }
  storage_->created = false;
  return SetError(0, u"");
}

// Turns a Windows path into one relative to the mount and queues it: "W:\a\" becomes "\a\", then
// "/a/", then "/a". Returns FALSE without a path or a mount.
BOOL CBFS::NotifyDirectoryChange(LPCWSTR path, INT, LPCWSTR) {
  if (!path || !storage_->Mounted()) return FALSE;
  std::u16string_view text(path);
  // A drive path ("W:\a") counts from the disk's root as "\a" does.
  if (text.size() >= 2 && text[1] == u':') text.remove_prefix(2);
  std::string native = Platform::Utf16ToUtf8(text);
  for (auto& c : native)
    if (c == '\\') c = '/';
  // An empty rest, as from "W:", becomes "/" and so names the root.
  if (native.empty() || native[0] != '/') native.insert(native.begin(), '/');
  // The length test keeps the root's own slash.
  if (native.size() > 1 && native.back() == '/') native.pop_back();
  storage_->QueueInvalidation(std::move(native));
  return TRUE;
}

void CBFS::SetOriginatorOverride(std::u16string path) {
  std::lock_guard guard(originatorLock_);
  originatorOverride_ = std::move(path);
}

// A set override wins; otherwise the path comes from the /proc link of the process behind the
// current request. Empty text means that the process is unknown or its link could not be read.
std::u16string CBFS::GetOriginatorProcessName() {
  {
    // The inner block releases the lock before the /proc lookup.
    std::lock_guard guard(originatorLock_);
    if (!originatorOverride_.empty()) return originatorOverride_;
  }
  const pid_t pid = Platform::Cbfs::CurrentRequester();
  if (pid <= 0) return u"";
  char target[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // readlink writes no terminator, so the returned count sets the length of the text below.
  const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
  if (n <= 0) return u"";
  return Platform::FromNativePath(std::string_view(target, static_cast<size_t>(n)));
}

INT CBFS::ReleaseUnusedFiles() { return 0; }

BOOL CBFS::IsFileNameMaskMatch(LPCWSTR mask, LPCWSTR name, BOOL) {
  if (!mask || !name) return FALSE;
  return Platform::MatchFileMask(mask, name) ? TRUE : FALSE;
}

INT CBFS::GetLastErrorCode() { return storage_->lastError; }
std::u16string CBFS::GetLastErrorText() { return storage_->lastErrorText; }

// The defaults return 0 and leave the event parameters as they came; a derived class overrides the
// events it wants to answer.
INT CBFS::FireMount(CBFSMountEventParams*) { return 0; }
INT CBFS::FireUnmount(CBFSUnmountEventParams*) { return 0; }
INT CBFS::FireGetVolumeSize(CBFSGetVolumeSizeEventParams*) { return 0; }
INT CBFS::FireGetVolumeLabel(CBFSGetVolumeLabelEventParams*) { return 0; }
INT CBFS::FireSetVolumeLabel(CBFSSetVolumeLabelEventParams*) { return 0; }
INT CBFS::FireGetVolumeId(CBFSGetVolumeIdEventParams*) { return 0; }
INT CBFS::FireCreateFile(CBFSCreateFileEventParams*) { return 0; }
INT CBFS::FireOpenFile(CBFSOpenFileEventParams*) { return 0; }
INT CBFS::FireCleanupFile(CBFSCleanupFileEventParams*) { return 0; }
INT CBFS::FireCloseFile(CBFSCloseFileEventParams*) { return 0; }
INT CBFS::FireGetFileInfo(CBFSGetFileInfoEventParams*) { return 0; }
INT CBFS::FireSetFileSize(CBFSSetFileSizeEventParams*) { return 0; }
INT CBFS::FireSetFileAttributes(CBFSSetFileAttributesEventParams*) { return 0; }
INT CBFS::FireEnumerateDirectory(CBFSEnumerateDirectoryEventParams*) { return 0; }
INT CBFS::FireCloseDirectoryEnumeration(CBFSCloseDirectoryEnumerationEventParams*) { return 0; }
INT CBFS::FireIsDirectoryEmpty(CBFSIsDirectoryEmptyEventParams*) { return 0; }
INT CBFS::FireReadFile(CBFSReadFileEventParams*) { return 0; }
INT CBFS::FireWriteFile(CBFSWriteFileEventParams*) { return 0; }
INT CBFS::FireEnumerateNamedStreams(CBFSEnumerateNamedStreamsEventParams*) { return 0; }
INT CBFS::FireCanFileBeDeleted(CBFSCanFileBeDeletedEventParams*) { return 0; }
INT CBFS::FireDeleteFile(CBFSDeleteFileEventParams*) { return 0; }
INT CBFS::FireRenameOrMoveFile(CBFSRenameOrMoveFileEventParams*) { return 0; }
INT CBFS::FireGetFileSecurity(CBFSGetFileSecurityEventParams*) { return 0; }
INT CBFS::FireSetFileSecurity(CBFSSetFileSecurityEventParams*) { return 0; }

// Reads the sector size setting as a decimal number and falls back to 512 for empty, non-digit or
// zero text: "4096" gives 4096, "4k" and "0" give 512.
INT64 CbfsSectorSize(const std::u16string& value) {
  constexpr INT64 kDefault = 512;
  // At most 18 digits, so the largest value, 10^18 - 1, fits INT64 and the sum below cannot
  // overflow.
  if (value.empty() || value.size() > 18) return kDefault;
  INT64 size = 0;
  for (char16_t c : value) {
    if (c < u'0' || c > u'9') return kDefault;
    size = size * 10 + (c - u'0');
  }
  return size > 0 ? size : kDefault;
}

namespace {
std::mutex g_genericHookLock;
Platform::Cbfs::GenericCallHook g_genericHook;  // guarded by g_genericHookLock
}  // namespace

void Platform::Cbfs::SetGenericCallHook(GenericCallHook hook) {
  std::lock_guard<std::mutex> guard(g_genericHookLock);
  g_genericHook = std::move(hook);
}

// Entry point that takes a method number and an array of untyped parameters. An installed hook
// receives the call before object and params are checked, so it must cope with null itself.
INT CBFSConnect_CBFS_Do(void* object, INT method, INT paramCount, void** params, INT*, INT64*) {
  Platform::Cbfs::GenericCallHook hook;
  {
    std::lock_guard<std::mutex> guard(g_genericHookLock);
    // Copied under the lock and called after its release, so a hook may itself call
    // SetGenericCallHook without deadlock.
    hook = g_genericHook;
  }
  if (hook) return hook(method, paramCount, params);
  auto* cbfs = static_cast<CBFS*>(object);
  auto text = [&](int i) { return static_cast<LPCWSTR>(params[i]); };
  // Numbers travel in the pointer value itself, not behind it.
  auto number = [&](int i) { return static_cast<INT>(reinterpret_cast<INT_PTR>(params[i])); };
  if (!cbfs || !params) return ERROR_INVALID_PARAMETER;
  // The answer goes to slot 5, one past the five counted inputs, so the array needs a sixth entry.
  if (method == CBFS_METHOD_INSTALL && paramCount >= 5) {
    const INT result = cbfs->Install(text(0), text(1), text(2), number(3), number(4));
    params[5] = nullptr;  // no reboot
    return result;
  }
  // Four inputs here, with the answer in slot 4.
  if (method == CBFS_METHOD_UNINSTALL && paramCount >= 4) {
    const INT result = cbfs->Uninstall(text(0), text(1), text(2), number(3));
    params[4] = nullptr;
    return result;
  }
  return ERROR_INVALID_PARAMETER;
}

// A null object yields an error code instead of being dereferenced.
INT CBFSConnect_CBFS_GetLastErrorCode(void* object) {
  return object ? static_cast<CBFS*>(object)->GetLastErrorCode() : ERROR_INVALID_PARAMETER;
}
