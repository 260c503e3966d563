/*
 * Carries out queued copies and deletions of shell items on the native file system.
 * SHCreateItemFromParsingName makes the items, DeleteItem and CopyItem queue them with a reference
 * held, and nothing on disk changes until PerformOperations runs the queue. Each entry then goes
 * to CopyTree, MoveToTrash or RemoveTree. The tree helpers return 0 or an errno value, which
 * FromErrno turns into the thread's last error and an HRESULT.
 */
#include "Platform/Shell/FileOperation.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"

const CLSID CLSID_FileOperation = {0x3ad05575, 0x8857, 0x4850, {0x92, 0x77, 0x11, 0xb8, 0x5b, 0xdb, 0x8e, 0x09}};
const IID IID_IFileOperation = {0x947aab5f, 0x0a5c, 0x4c13, {0xb4, 0xd6, 0x4b, 0xf7, 0x83, 0x6f, 0xc9, 0xf8}};
const IID IID_IShellItem = {0x43826d1e, 0xe718, 0x42ee, {0xbc, 0x55, 0xa1, 0xe2, 0x61, 0xc3, 0x7b, 0xfe}};

namespace Platform {
namespace {

HRESULT FromErrno(int err, const std::string& native) {
  return HRESULT_FROM_WIN32(SetLastErrorForPath(err, native));
}

// Removes the entry at dirFd/name; a folder with its contents. Links are
// never followed: a folder is opened with O_NOFOLLOW and walked by its
// descriptor.
int RemoveAt(int dirFd, const char* name) {
  // Returns 0 or an errno value. The entry is looked at without following links, so a link to a
  // folder counts as a plain entry and is unlinked itself.
  struct stat st;
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dirFd, name, 0) == 0 ? 0 : errno;
  const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  // From here the stream owns fd, and closedir closes it; only when fdopendir fails must fd be
  // closed by hand.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    // Saved first, since close may change errno.
    const int err = errno;
    ::close(fd);
    return err;
  }
  int result = 0;
  while (dirent* e = ::readdir(dir)) {
    const std::string child = e->d_name;
    if (child == "." || child == "..") continue;
    // Children are reached through the open folder's descriptor, not by a path built anew, so the
    // walk stays in this folder even if it is renamed meanwhile.
    if ((result = RemoveAt(::dirfd(dir), child.c_str())) != 0) break;
  }
  ::closedir(dir);
  // A folder can be removed only when empty, so a failure among its children ends here and the
  // folder stays with what is left in it.
  if (result) return result;
  return ::unlinkat(dirFd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

int RemoveTree(const std::string& native) {
  const std::string parent = NativeParent(native);
  // The last component, so native must not end in a slash: "/tmp/a" gives "a", while "/tmp/a/"
  // would give an empty name.
  const std::string name = native.substr(native.find_last_of('/') + 1);
  const int dirFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return errno;
  const int result = RemoveAt(dirFd, name.c_str());
  ::close(dirFd);
  return result;
}

// Copies the entry at `source` into the open folder dirFd as `name`: a
// file's bytes and mode, a link as a link, a folder with its contents.
int CopyAt(const std::string& source, int dirFd, const std::string& name) {
  struct stat st;
  if (::lstat(source.c_str(), &st) != 0) return errno;
  if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(source.c_str(), target.data(), target.size());
    if (n < 0) return errno;
    // readlink writes no terminating zero; the count it returns is the length of the text.
    target.resize(static_cast<std::size_t>(n));
    ::unlinkat(dirFd, name.c_str(), 0);
    // symlinkat does not replace an entry, hence the unlink before it. A folder in that place
    // survives the unlink, and the call then fails with EEXIST.
    return ::symlinkat(target.c_str(), dirFd, name.c_str()) == 0 ? 0 : errno;
  }
  if (S_ISDIR(st.st_mode)) {
    // Made with 0700 so that it can be filled even when the source folder is read-only; the
    // source's mode is set once the children are in. A folder already there is merged into, and a
    // file or link of that name makes the openat below fail.
    if (::mkdirat(dirFd, name.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    const int sub = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) return errno;
    DIR* dir = ::opendir(source.c_str());
    if (!dir) {
      const int err = errno;
      ::close(sub);
      return err;
    }
    int result = 0;
    while (dirent* e = ::readdir(dir)) {
      const std::string child = e->d_name;
      if (child == "." || child == "..") continue;
      if ((result = CopyAt(source + "/" + child, sub, child)) != 0) break;
    }
    ::closedir(dir);
    ::fchmod(sub, st.st_mode & 07777);
    ::close(sub);
    return result;
  }
  // Pipes, sockets and devices have no contents to copy, and opening one could block.
  if (!S_ISREG(st.st_mode)) return EINVAL;
  const int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return errno;
  // A link in the destination's place is replaced, never written through.
  struct stat there;
  if (::fstatat(dirFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(there.st_mode))
    ::unlinkat(dirFd, name.c_str(), 0);
  const int out = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return err;
  }
  int result = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = errno;
      break;
    }
    if (n == 0) break;
    // write may take fewer bytes than asked, so the rest is offered again until the whole chunk is
    // out.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        result = errno;
        break;
      }
      done += w;
    }
    if (result) break;
  }
  ::close(in);
  // Some file systems report a failed write only at close; an earlier error is kept because it
  // came first.
  if (::close(out) != 0 && !result) result = errno;
  return result;
}

int CopyTree(const std::string& source, const std::string& folder, const std::string& name) {
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return errno;
  const int result = CopyAt(source, dirFd, name);
  ::close(dirFd);
  return result;
}

std::string HomeTrash() {
  // A relative or empty value is passed over, as the XDG base directory rules ask, and HOME is
  // tried next.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') return std::string(data) + "/Trash";
  if (const char* home = std::getenv("HOME"); home && *home == '/') return std::string(home) + "/.local/share/Trash";
  return {};
}

// EEXIST counts as success whatever the entry is, so a caller that needs a real folder must check
// for itself.
bool MakeFolder(const std::string& path, mode_t mode) { return ::mkdir(path.c_str(), mode) == 0 || errno == EEXIST; }

// The folder and its "files" and "info" folders, made 0700 when missing;
// the folder must be a real folder owned by this user.
bool PrepareTrash(const std::string& trash) {
  std::string at;
  // Makes each folder on the way down: for "/home/u/Trash" it tries "/home", "/home/u" and then
  // the whole path, where find gives npos and the loop ends. Starting at 1 skips the root slash.
  for (std::size_t slash = trash.find('/', 1);; slash = trash.find('/', slash + 1)) {
    at = trash.substr(0, slash);
    if (!MakeFolder(at, 0700)) return false;
    if (slash == std::string::npos) break;
  }
  struct stat st;
  // lstat, so a link in the trash folder's place is refused even when it leads to a folder of this
  // user.
  if (::lstat(trash.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  return MakeFolder(trash + "/files", 0700) && MakeFolder(trash + "/info", 0700);
}

// The mount point above a path: the highest folder on the same device.
std::string TopDirectory(const std::string& native, dev_t device) {
  std::string top = NativeParent(native);
  // Climbs while the next folder up is on the same device. With a volume mounted at /mnt/usb, the
  // entry /mnt/usb/a/b starts at /mnt/usb/a, moves to /mnt/usb and stops there, as /mnt is on
  // another device.
  while (top != "/") {
    const std::string up = NativeParent(top);
    struct stat st;
    if (::stat(up.c_str(), &st) != 0 || st.st_dev != device) break;
    top = up;
  }
  return top;
}

std::string PercentEncode(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: a negative char would give a negative index into hex. A space
  // (0x20) becomes %20, and a two-byte UTF-8 letter C3 A9 becomes %C3%A9. Slashes stay, since they
  // separate the folders of the path.
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Moves the entry into the trash with its record: the record is made
// first under a free name (O_EXCL), then the entry is renamed beside it.
HRESULT MoveToTrash(const std::string& native) {
  const std::string trash = TrashFolderFor(native);
  if (trash.empty()) return HRESULT_FROM_WIN32(GetLastError());
  // Set only for a volume's own trash; it stays empty for the home trash, whose records hold the
  // absolute path.
  const std::string top = trash.ends_with("/.Trash-" + std::to_string(::getuid())) ? NativeParent(trash) : "";
  std::string recorded = native;
  // A volume's records are relative to its top, so they hold wherever it is mounted: /mnt/usb/a/b
  // under /mnt/usb is recorded as a/b. For the root only the one leading slash is cut.
  if (!top.empty()) recorded = native.substr(top == "/" ? 1 : top.size() + 1);

  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  const std::string info = "[Trash Info]\nPath=" + PercentEncode(recorded) + "\nDeletionDate=" + date + "\n";

  const std::string base = native.substr(native.find_last_of('/') + 1);
  // Tries the entry's own name, then numbered ones: "a.txt", "a.txt.2", "a.txt.3" and so on up to
  // 9999.
  for (int n = 1; n < 10000; ++n) {
    const std::string name = n == 1 ? base : base + "." + std::to_string(n);
    const std::string infoPath = trash + "/info/" + name + ".trashinfo";
    // O_EXCL makes the creation of the record claim the name, so two deletions at the same time
    // cannot both take it.
    const int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return FromErrno(errno, infoPath);
    }
    // A short write counts as a failure, because a cut record would not tell where the entry came
    // from.
    const bool written = ::write(fd, info.data(), info.size()) == static_cast<ssize_t>(info.size());
    ::close(fd);
    const std::string target = trash + "/files/" + name;
    struct stat st;
    if (written && ::lstat(target.c_str(), &st) != 0 && ::rename(native.c_str(), target.c_str()) == 0)
      return S_OK;
    const int err = written ? errno : EIO;
    ::unlink(infoPath.c_str());
    if (written && err == ENOENT && ::lstat(target.c_str(), &st) == 0) continue;  // name taken in files/
    return FromErrno(err, native);
  }
  return HRESULT_FROM_WIN32(ERROR_CANNOT_MAKE);
}

}  // namespace

std::string TrashFolderFor(const std::string& native) {
  struct stat item;
  // lstat, so a link is placed by the device it lies on and not by that of its target.
  if (::lstat(native.c_str(), &item) != 0) {
    SetLastErrorForPath(errno, native);
    return {};
  }
  const std::string home = HomeTrash();
  if (!home.empty() && PrepareTrash(home)) {
    struct stat st;
    // The entry is moved by rename, which cannot cross file systems, so the home trash serves only
    // entries on its own device.
    if (::stat(home.c_str(), &st) == 0 && st.st_dev == item.st_dev) return home;
  }
  const std::string top = TopDirectory(native, item.st_dev);
  // The root is left out of the prefix so that the path does not begin with two slashes.
  const std::string own = (top == "/" ? std::string() : top) + "/.Trash-" + std::to_string(::getuid());
  if (PrepareTrash(own)) return own;
  // MoveToTrash reads the last error when the answer is empty, so it must be set on this way out
  // too.
  SetLastError(ERROR_ACCESS_DENIED);
  return {};
}

}  // namespace Platform

HRESULT IFileOperation::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (!(iid == IID_IFileOperation)) return IUnknown::QueryInterface(iid, object);
  *object = this;
  AddRef();
  return S_OK;
}

IFileOperation::~IFileOperation() {
  // Gives back the references that DeleteItem and CopyItem took when they queued the items.
  for (const Operation& op : m_items) {
    op.item->Release();
    if (op.destination) op.destination->Release();
  }
}

HRESULT IFileOperation::SetOperationFlags(DWORD flags) {
  // The flags are read when the operations run, so the last value set applies to the whole queue,
  // including items queued before it.
  m_flags = flags;
  return S_OK;
}

HRESULT IFileOperation::DeleteItem(IShellItem* item, void*) {
  if (!item) return E_INVALIDARG;
  // The queue keeps its own reference, so the caller may release the item before the operations
  // run.
  item->AddRef();
  m_items.push_back({item, nullptr, {}});
  return S_OK;
}

HRESULT IFileOperation::CopyItem(IShellItem* item, IShellItem* destinationFolder, LPCWSTR newName, void*) {
  if (!item || !destinationFolder) return E_INVALIDARG;
  std::string name;
  if (newName) {
    name = Platform::Utf16ToUtf8(newName);
    // The new name must be a single component, since a separator or ".." would put the copy
    // outside the destination folder. An empty name is refused because the queue uses it to mean
    // the item's own name.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos)
      return E_INVALIDARG;
  }
  item->AddRef();
  destinationFolder->AddRef();
  m_items.push_back({item, destinationFolder, std::move(name)});
  return S_OK;
}

// An operation that fails ends the run with its error; those before it stay done, as nothing is
// rolled back.
HRESULT IFileOperation::PerformOperations() {
  for (const Operation& op : m_items) {
    const std::string& native = op.item->NativePath();
    if (op.destination) {
      const std::string name = op.newName.empty() ? native.substr(native.find_last_of('/') + 1) : op.newName;
      if (int err = Platform::CopyTree(native, op.destination->NativePath(), name); err != 0)
        return Platform::FromErrno(err, native);
    } else if (m_flags & FOF_ALLOWUNDO) {
      if (HRESULT hr = Platform::MoveToTrash(native); FAILED(hr)) return hr;
    } else if (int err = Platform::RemoveTree(native); err != 0) {
      return Platform::FromErrno(err, native);
    }
  }
  return S_OK;
}

HRESULT IFileOperation::GetAnyOperationsAborted(BOOL* aborted) {
  if (!aborted) return E_POINTER;
  *aborted = m_aborted ? TRUE : FALSE;
  return S_OK;
}

HRESULT SHCreateItemFromParsingName(LPCWSTR path, void*, REFIID iid, void** item) {
  if (!item) return E_POINTER;
  *item = nullptr;
  if (!path) return E_INVALIDARG;
  if (!(iid == IID_IShellItem)) return E_NOINTERFACE;
  std::string native;
  if (DWORD err = Platform::ToNativePath(path, native)) return HRESULT_FROM_WIN32(err);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  // Trailing slashes are gone by now: with one, lstat would follow a link to its folder, and the
  // code that takes the name after the last slash would get an empty one.
  struct stat st;
  // lstat accepts a link whose target is missing, so such a link can still be copied or deleted.
  if (::lstat(native.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
                                               : Platform::FromErrno(errno, native);
  *item = new IShellItem(native);
  return S_OK;
}
