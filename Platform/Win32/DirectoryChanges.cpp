/*
 * Turns inotify events into the records of overlapped folder reads. Each opened folder gets an
 * object with its own inotify queue and a watch on every folder it can reach below. A read is
 * first answered from the backlog of translated records; otherwise it arms the queue in an epoll
 * set, and one shared reader thread drains the queue, fills the backlog and completes the read
 * through the sink. Deadlines bring that thread back for gathering records and half-seen moves.
 * Objects call the reader while holding their own lock, so the reader must release its lock before
 * calling an object.
 */
#include "Platform/Win32/DirectoryChanges.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/CompletionSource.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/NtStatus.h"
#include "Platform/Win32/PathMap.h"

namespace Platform {
namespace {

using Clock = std::chrono::steady_clock;

// IN_ONLYDIR and IN_DONT_FOLLOW make the watch fail if the path has meanwhile become a file or a
// link. IN_EXCL_UNLINK stops events for a deleted child that is still open, which would otherwise
// follow its removal.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                                IN_EXCL_UNLINK;
// How long the first half of a move waits for its second half when no
// further change comes.
constexpr auto kMoveHalfWait = std::chrono::milliseconds(10);
// How long records gather before a read completes with less than half a
// buffer of them: a burst of changes then costs a few completions, not one
// for each change.
constexpr auto kGatherWait = std::chrono::milliseconds(2);
// Twelve bytes, the three DWORDs before the name. The size of the whole structure would also count
// one character and padding.
constexpr std::size_t kHeaderBytes = offsetof(FILE_NOTIFY_INFORMATION, FileName);

// Both switches are atomic because they are set on one thread while others, the reader thread
// among them, look at them.
std::atomic<bool> g_hold{false};
std::atomic<std::size_t> g_watchLimit{0};

// Files written under a watched folder and not closed since (native paths).
std::mutex g_writesLock;
// Shared by all watched folders. It is ordered so that the paths below one folder are neighbours
// and can be erased as a range.
std::set<std::string> g_writes;

void NoteWrite(const std::string& path, bool open) {
  std::lock_guard<std::mutex> guard(g_writesLock);
  if (open) g_writes.insert(path);
  else g_writes.erase(path);
}

void ForgetWritesBelow(const std::string& folder) {
  // The slash keeps siblings out: forgetting "/a/b" erases "/a/b/x" but not "/a/bc".
  const std::string prefix = folder + "/";
  std::lock_guard<std::mutex> guard(g_writesLock);
  for (auto it = g_writes.lower_bound(prefix); it != g_writes.end() && it->compare(0, prefix.size(), prefix) == 0;)
    it = g_writes.erase(it);
}

// What a record answers to in the notify filter.
enum Kind : uint8_t { kNameKind, kAttributeKind, kWriteKind };

// Equality covers the kind too: a write and an attribute change have the same action but answer to
// different filter bits, so they must not merge.
struct Record {
  DWORD action;
  Kind kind;
  bool folder;
  std::u16string name;  // relative, Windows form
  bool operator==(const Record&) const = default;
};

// Buffer and OVERLAPPED stay the caller's memory and are used until the completion is posted.
struct PendingRead {
  BYTE* buffer;
  DWORD length;
  bool subtree;
  DWORD filter;
  OVERLAPPED* overlapped;
};

// The first half of a move, waiting for its second.
struct MoveHalf {
  // The kernel gives both halves of one rename the same cookie, which is how they are paired.
  uint32_t cookie;
  int wd;
  std::string path;  // relative, native form
  bool folder;
  // Set at the end of the drain that read this half. If it is already set at the end of a later
  // drain, the second half did not come and the item counts as removed.
  bool fromEarlierDrain;
  std::chrono::steady_clock::time_point deadline;
};

class DirectoryChangeObject;

// One process-wide thread waits on the inotify queues of the armed reads.
class ChangeReader {
 public:
  // Never destroyed, because the detached thread goes on using it until the process ends.
  static ChangeReader& Get() {
    static ChangeReader* reader = new ChangeReader;  // lives as long as the process
    return *reader;
  }

  // Events carry this id instead of a pointer. Ids are not reused, so a late event for a closed
  // object finds no entry. The map holds weak references and does not keep an object alive.
  std::uint64_t Register(const std::shared_ptr<DirectoryChangeObject>& object) {
    std::lock_guard<std::mutex> guard(m_lock);
    const std::uint64_t id = ++m_nextId;
    m_objects[id] = object;
    return id;
  }
  void Forget(std::uint64_t id, int fd) {
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    std::lock_guard<std::mutex> guard(m_lock);
    m_objects.erase(id);
    m_deadlines.erase(id);
  }
  // Wakes the thread once the queue is readable.
  void Arm(std::uint64_t id, int fd, bool& added) {
    // One arming gives at most one wakeup, so a queue that fills while no read is pending does not
    // keep waking the thread. Arming a queue that is already readable reports it at once, so
    // changes from between two reads are not missed.
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.u64 = id;
    if (!added) {
      if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) == 0) added = true;
      return;
    }
    ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev);
  }
  // Called on the reader thread only.
  void SetDeadline(std::uint64_t id, std::optional<Clock::time_point> at) {
    // A thread already blocked in epoll_wait would not notice a new deadline. Set from the reader
    // thread itself, it is seen on the next pass of the loop.
    std::lock_guard<std::mutex> guard(m_lock);
    if (at) m_deadlines[id] = *at;
    else m_deadlines.erase(id);
  }
  // Hands out strong references so that the caller can use the objects after this lock is
  // released.
  std::vector<std::shared_ptr<DirectoryChangeObject>> Objects() {
    std::vector<std::shared_ptr<DirectoryChangeObject>> out;
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto& [id, weak] : m_objects)
      if (auto o = weak.lock()) out.push_back(std::move(o));
    return out;
  }

 private:
  // The epoll descriptor must exist before the thread starts, since Run waits on it at once.
  ChangeReader() {
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    std::thread([this] { Run(); }).detach();
  }

  std::shared_ptr<DirectoryChangeObject> Lookup(std::uint64_t id) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_objects.find(id);
    return it == m_objects.end() ? nullptr : it->second.lock();
  }

  void Run();

  int m_epoll = -1;
  std::mutex m_lock;
  std::uint64_t m_nextId = 0;
  std::unordered_map<std::uint64_t, std::weak_ptr<DirectoryChangeObject>> m_objects;
  std::map<std::uint64_t, Clock::time_point> m_deadlines;
};

class DirectoryChangeObject : public FileObject, public CompletionSource {
 public:
  DirectoryChangeObject(int fd, std::string native, int inotifyFd)
      : FileObject(fd, true, native), m_root(std::move(native)), m_inotify(inotifyFd) {}
  ~DirectoryChangeObject() override {
    if (m_inotify >= 0) ::close(m_inotify);
  }

  // The root has the empty relative name. Nothing is reported here, because what exists at opening
  // is not a change. If the watch limit is hit, the status is kept and answers the first read.
  void Start(std::uint64_t id) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_id = id;
    WatchTree("", false);
  }

  BOOL Close() override {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_closed) return TRUE;
    m_closed = true;
    if (m_read) {
      // The read is taken out before the sink runs, here and at the other completions, so it
      // cannot be completed twice.
      OVERLAPPED* overlapped = m_read->overlapped;
      m_read.reset();
      Post(0, overlapped, 0, STATUS_NOTIFY_CLEANUP);
    }
    // Must come before the descriptor is closed: taking it out of the epoll set needs it open, and
    // its number may be reused afterwards.
    ChangeReader::Get().Forget(m_id, m_inotify);
    ::close(m_inotify);
    // Keeps the destructor from closing the descriptor a second time.
    m_inotify = -1;
    ForgetWritesBelow(m_root);
    return TRUE;
  }

  bool AssociateCompletionSink(CompletionSink sink) override {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_sink || m_closed) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    m_sink = std::move(sink);
    return true;
  }

  BOOL CancelOverlapped(OVERLAPPED* overlapped) override {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_read || (overlapped && m_read->overlapped != overlapped)) {
      SetLastError(ERROR_NOT_FOUND);
      return FALSE;
    }
    // Only the read goes away. Backlog, queue and watches stay, so the next read still gets the
    // changes.
    OVERLAPPED* done = m_read->overlapped;
    m_read.reset();
    Post(0, done, ERROR_OPERATION_ABORTED, STATUS_CANCELLED);
    return TRUE;
  }

  BOOL Read(PendingRead read) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_closed) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (!m_sink || m_read) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // The backlog must be tried before arming, because epoll knows only the kernel queue and would
    // not wake for records already taken from it.
    m_read = read;
    // Records kept from before complete the read at once.
    if (!TryComplete()) ChangeReader::Get().Arm(m_id, m_inotify, m_inEpoll);
    // TRUE means the read was accepted; its packet may already have been queued by now.
    return TRUE;
  }

  // The reader thread: the queue is readable, or held reads were released.
  void OnReadable() {
    // The read may have been cancelled between the wakeup and this lock, and Drain needs one.
    // Returning without arming leaves the events in the queue for the next read.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_closed || !m_read) return;
    if (g_hold.load()) return;  // re-armed on release
    Drain();
    Settle();
  }

  // The reader thread: records gathered long enough, or a move's first half
  // waited long enough for its second.
  void OnDeadline() {
    // Without a read nothing is drained, but a waiting move half is still settled. Draining first
    // gives its second half a last chance to arrive.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_closed) return;
    if (m_read && !g_hold.load()) Drain();
    Settle();
  }

  void Rearm() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_closed && m_read) ChangeReader::Get().Arm(m_id, m_inotify, m_inEpoll);
  }

 private:
  void Post(DWORD bytes, OVERLAPPED* overlapped, DWORD error, DWORD status) {
    if (m_sink) m_sink(bytes, overlapped, error, status);
  }

  std::string Absolute(const std::string& relative) const {
    return relative.empty() ? m_root : m_root + "/" + relative;
  }
  static std::string Join(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
  }
  static std::u16string WindowsForm(const std::string& relative) {
    std::u16string name = Utf8ToUtf16(relative);
    for (char16_t& c : name)
      if (c == u'/') c = u'\\';
    return name;
  }

  void Add(DWORD action, Kind kind, bool folder, const std::string& relative) {
    Record record{action, kind, folder, WindowsForm(relative)};
    // Only the newest record is compared, so the sequence A, B, A stays three records.
    if (!m_backlog.empty() && m_backlog.back() == record) return;
    // The gathering time runs from the first record of an empty backlog, so a steady stream of
    // changes cannot put off the completion.
    if (m_backlog.empty()) m_backlogSince = Clock::now();
    m_backlog.push_back(std::move(record));
    // The extra DWORD covers the padding between records, making this an upper estimate: "a.txt"
    // counts 12 + 10 + 4 = 26 bytes. TryComplete must subtract the same sum.
    m_backlogBytes += kHeaderBytes + m_backlog.back().name.size() * sizeof(WCHAR) + sizeof(DWORD);
  }

  // Watches a folder and, below it, every folder; with `report` what is
  // found comes as additions.
  void WatchTree(const std::string& relative, bool report) {
    // Each folder is watched before it is listed. An item created between the two steps then shows
    // up in both, and m_scanned lets Translate drop the second report; listing first would lose
    // it.
    if (m_ended) return;
    const std::string absolute = Absolute(relative);
    const std::size_t limit = g_watchLimit.load();
    int wd = -1;
    // The test limit imitates the kernel's error so that both take the same path below. With a
    // limit of 2, the third folder ends the watching.
    if (limit != 0 && m_paths.size() >= limit) {
      errno = ENOSPC;
    } else {
      wd = ::inotify_add_watch(m_inotify, absolute.c_str(), kWatchMask);
    }
    if (wd < 0) {
      if (errno == ENOSPC) End(STATUS_INSUFFICIENT_RESOURCES);
      return;  // a folder that vanished or cannot be read is left out
    }
    m_paths[wd] = relative;
    m_watches[relative] = wd;
    if (relative.empty()) m_rootWd = wd;

    int dirFd = ::open(absolute.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (dirFd < 0) return;
    // On success the stream owns dirFd and closedir closes it; only a failure here needs a
    // separate close.
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
      ::close(dirFd);
      return;
    }
    std::vector<std::string> folders;
    while (dirent* entry = ::readdir(dir)) {
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      // A folder skipped here is not watched either, so nothing below it is reported.
      if (!IsRepresentableName(absolute, name)) continue;
      bool folder = entry->d_type == DT_DIR;
      // Some file systems give no entry type. The lookup does not follow links, so a link to a
      // folder is not descended into.
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st;
        folder = ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      const std::string child = Join(relative, name);
      if (report) {
        Add(FILE_ACTION_ADDED, kNameKind, folder, child);
        m_scanned[wd].insert(name);
      }
      if (folder) folders.push_back(child);
    }
    ::closedir(dir);
    // Descending only after closedir keeps one directory open at a time, however deep the tree is.
    for (const std::string& f : folders) WatchTree(f, report);
  }

  // The watches of a folder and of everything below it move with it.
  void MoveWatches(const std::string& from, const std::string& to) {
    // The kernel's watches follow the folders themselves, so only the names change here: moving
    // "a" to "b" turns "a/c" into "b/c". Entries are collected first because the second loop
    // changes the map being walked.
    std::vector<std::pair<std::string, int>> moved;
    for (auto it = m_watches.lower_bound(from); it != m_watches.end(); ++it) {
      const std::string& p = it->first;
      if (p.compare(0, from.size(), from) != 0) break;
      // A sibling such as "a.b" shares the prefix "a" and sorts between "a" and "a/c", since '.'
      // comes before '/'. It has to be skipped; stopping there would miss the children.
      if (p.size() != from.size() && p[from.size()] != '/') continue;
      moved.emplace_back(p, it->second);
    }
    for (auto& [p, wd] : moved) {
      m_watches.erase(p);
      const std::string now = to + p.substr(from.size());
      m_watches[now] = wd;
      m_paths[wd] = now;
    }
  }

  void DropWatches(const std::string& folder) {
    for (auto it = m_watches.lower_bound(folder); it != m_watches.end();) {
      const std::string& p = it->first;
      if (p.compare(0, folder.size(), folder) != 0) break;
      if (p.size() != folder.size() && p[folder.size()] != '/') {
        ++it;
        continue;
      }
      ::inotify_rm_watch(m_inotify, it->second);
      // Removing a watch makes the kernel queue a last IN_IGNORED for it. With the entry gone,
      // Translate ignores that event.
      m_paths.erase(it->second);
      m_scanned.erase(it->second);
      it = m_watches.erase(it);
    }
  }

  // Watching ends: this status answers every read from now on.
  void End(DWORD status) {
    // The first status wins, so later events of the same deletion change nothing. Records not yet
    // delivered are dropped.
    if (m_ended) return;
    m_ended = status;
    m_backlog.clear();
    m_backlogBytes = 0;
    m_moveHalf.reset();
  }

  void FlushMoveHalf() {
    const MoveHalf half = *m_moveHalf;
    m_moveHalf.reset();
    Add(FILE_ACTION_REMOVED, kNameKind, half.folder, half.path);
    // The watches would follow the folder to its new place outside the tree and report changes
    // from there.
    if (half.folder) DropWatches(half.path);
  }

  // Takes what the inotify queue holds, up to a buffer's worth of records.
  void Drain() {
    // Aligned because the events are read in place. The kernel returns whole events only, so the
    // walk below never meets a cut one.
    alignas(inotify_event) char buffer[65536];
    bool emptied = false;
    // Stops once the backlog exceeds the armed buffer and leaves the rest in the kernel queue. The
    // check runs between chunks, so one chunk may overshoot it.
    while (!m_ended && m_backlogBytes <= m_read->length) {
      const ssize_t n = ::read(m_inotify, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Only EAGAIN proves the queue empty. After a stop for a full backlog, creations that a
        // scan already reported may still be waiting, so m_scanned must stay.
        emptied = n < 0 && errno == EAGAIN;
        break;
      }
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        Translate(*ev);
      }
    }
    // Every event the scans could also have seen has been read.
    if (emptied) m_scanned.clear();
    // A half first seen in this drain gets a deadline; one left from an earlier drain is given up
    // as moved out.
    if (m_moveHalf) {
      if (m_moveHalf->fromEarlierDrain) {
        FlushMoveHalf();
      } else {
        m_moveHalf->fromEarlierDrain = true;
        m_moveHalf->deadline = Clock::now() + kMoveHalfWait;
      }
    }
  }

  // After a drain or at a deadline (reader thread): completes the armed read
  // once its records have gathered, and says when to look again.
  void Settle() {
    const auto now = Clock::now();
    if (m_moveHalf && m_moveHalf->fromEarlierDrain && now >= m_moveHalf->deadline) FlushMoveHalf();
    if (m_read) {
      // With a 4096-byte buffer, an estimated 2048 bytes complete the read at once; fewer wait
      // until 2 ms after the first record.
      const bool ripe = m_ended || m_overflowed || m_backlogBytes * 2 >= m_read->length ||
                        (!m_backlog.empty() && now >= m_backlogSince + kGatherWait);
      // Arms only with an empty backlog. While records gather, the deadline alone brings the
      // thread back, so further changes cause no wakeups. If the filter rejected everything, the
      // backlog is empty and the read waits again.
      if (!(ripe && TryComplete()) && m_backlog.empty()) ChangeReader::Get().Arm(m_id, m_inotify, m_inEpoll);
    }
    // The earlier of the two deadlines counts; with neither, the empty value clears the old one.
    std::optional<Clock::time_point> next;
    if (m_moveHalf && m_moveHalf->fromEarlierDrain) next = m_moveHalf->deadline;
    if (m_read && !m_backlog.empty()) next = next ? std::min(*next, m_backlogSince + kGatherWait) : m_backlogSince + kGatherWait;
    ChangeReader::Get().SetDeadline(m_id, next);
  }

  void Translate(const inotify_event& ev) {
    // This event belongs to no watch, so it must be handled before the lookup. Events were lost,
    // so the gathered records are incomplete and give way to a single overflow status.
    if (ev.mask & IN_Q_OVERFLOW) {
      m_overflowed = true;
      m_backlog.clear();
      m_backlogBytes = 0;
      m_moveHalf.reset();
      return;
    }
    // The second half of a move comes right after the first: anything else
    // means the item left the subtree.
    if (m_moveHalf && !((ev.mask & IN_MOVED_TO) && ev.cookie == m_moveHalf->cookie)) FlushMoveHalf();
    auto found = m_paths.find(ev.wd);
    if (found == m_paths.end()) return;
    const bool isRoot = ev.wd == m_rootWd;
    // An event without a name concerns the watched folder itself. For a subfolder the parent's
    // watch reports the same change by name, so apart from the end of a watch only the root
    // matters here.
    if (ev.len == 0 || ev.name[0] == 0) {
      if (ev.mask & IN_IGNORED) {
        // The kernel has already removed this watch. The entry in m_paths goes last because its
        // path is the key for m_watches.
        m_watches.erase(found->second);
        m_scanned.erase(ev.wd);
        m_paths.erase(found);
          if (isRoot) End(STATUS_OBJECT_NAME_NOT_FOUND);
      } else if (isRoot && (ev.mask & IN_UNMOUNT)) {
        End(STATUS_VOLUME_DISMOUNTED);
      } else if (isRoot && (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF))) {
        End(STATUS_OBJECT_NAME_NOT_FOUND);
      }
      return;
    }
    // Drain looks at m_ended only between chunks, so events behind the one that ended the watching
    // still arrive here.
    if (m_ended) return;
    // A copy, because WatchTree and the dropping or moving of watches below change m_paths.
    const std::string folderPath = found->second;
    const std::string name = ev.name;
    const bool folder = ev.mask & IN_ISDIR;
    const bool representable = IsRepresentableName(Absolute(folderPath), name);
    const std::string child = Join(folderPath, name);

    if (ev.mask & IN_MOVED_TO) {
      if (m_moveHalf && m_moveHalf->cookie == ev.cookie && representable) {
        const MoveHalf half = *m_moveHalf;
        m_moveHalf.reset();
        // The same watch on both halves means a rename within one folder; different watches mean a
        // move between two folders of the tree.
        if (half.wd == ev.wd) {
          Add(FILE_ACTION_RENAMED_OLD_NAME, kNameKind, folder, half.path);
          Add(FILE_ACTION_RENAMED_NEW_NAME, kNameKind, folder, child);
        } else {
          Add(FILE_ACTION_REMOVED, kNameKind, folder, half.path);
          Add(FILE_ACTION_ADDED, kNameKind, folder, child);
        }
        if (folder) MoveWatches(half.path, child);
        return;
      }
      // A half still here matches this event, but the new name cannot be represented, so the item
      // is reported as removed only.
      if (m_moveHalf) FlushMoveHalf();
      if (!representable) return;
      // No first half was kept: the item came from outside or from a name that cannot be
      // represented. Its folders are therefore unwatched, and WatchTree adds them and reports
      // their contents.
      Add(FILE_ACTION_ADDED, kNameKind, folder, child);
      if (folder) WatchTree(child, true);
      return;
    }
    if (ev.mask & IN_MOVED_FROM) {
      if (m_moveHalf) FlushMoveHalf();
      auto scanned = m_scanned.find(ev.wd);
      // The name must leave the scan's set, or a later creation under the same name would be taken
      // for the one already reported.
      if (scanned != m_scanned.end()) scanned->second.erase(name);
      NoteWrite(Absolute(child), false);
      // The removal is not recorded yet, since the next event decides between a rename, a move and
      // a departure.
      if (representable) m_moveHalf = MoveHalf{ev.cookie, ev.wd, child, folder, false};
      return;
    }
    if (!representable) return;
    if (ev.mask & IN_CREATE) {
      // A folder the scan reported is also watched by it, so the early return skips no watch.
      auto scanned = m_scanned.find(ev.wd);
      if (scanned != m_scanned.end() && scanned->second.erase(name)) return;  // the scan reported it
      Add(FILE_ACTION_ADDED, kNameKind, folder, child);
      if (folder) WatchTree(child, true);
    }
    if (ev.mask & IN_DELETE) {
      auto scanned = m_scanned.find(ev.wd);
      if (scanned != m_scanned.end()) scanned->second.erase(name);
      NoteWrite(Absolute(child), false);
      Add(FILE_ACTION_REMOVED, kNameKind, folder, child);
    }
    if (ev.mask & IN_MODIFY) {
      if (!folder) NoteWrite(Absolute(child), true);
      Add(FILE_ACTION_MODIFIED, kWriteKind, folder, child);
    }
    if (ev.mask & IN_ATTRIB) Add(FILE_ACTION_MODIFIED, kAttributeKind, folder, child);
    if (ev.mask & IN_CLOSE_WRITE) {
      NoteWrite(Absolute(child), false);
      Add(FILE_ACTION_MODIFIED, kWriteKind, folder, child);
    }
  }

  bool Passes(const Record& r) const {
    // A name with a backslash lies below a subfolder and is left out when the read does not cover
    // the subtree.
    if (!m_read->subtree && r.name.find(u'\\') != std::u16string::npos) return false;
    switch (r.kind) {
      case kNameKind:
        return m_read->filter & (r.folder ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME);
      case kAttributeKind:
        return m_read->filter & FILE_NOTIFY_CHANGE_ATTRIBUTES;
      case kWriteKind:
        // Inotify does not tell a change of size from other writing, so either bit lets the record
        // through.
        return m_read->filter & (FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
    }
    return false;
  }

  // Completes the armed read when there is something to tell; answers whether
  // it did.
  bool TryComplete() {
    if (!m_read) return false;
    DWORD status = 0;
    if (m_ended) status = m_ended;
    else if (m_overflowed) status = STATUS_NOTIFY_ENUM_DIR;
    if (status) {
      // The overflow is told once, while m_ended stays set and answers each later read.
      m_overflowed = false;
      OVERLAPPED* overlapped = m_read->overlapped;
      m_read.reset();
      Post(0, overlapped, 0, status);
      return true;
    }
    DWORD offset = 0;
    FILE_NOTIFY_INFORMATION* last = nullptr;
    while (!m_backlog.empty()) {
      const Record& r = m_backlog.front();
      const std::size_t bytes = kHeaderBytes + r.name.size() * sizeof(WCHAR);
      if (Passes(r)) {
        // Records start on 4-byte boundaries: after "a.txt", which ends at 22, the next starts at
        // 24, and that becomes the first one's NextEntryOffset.
        const DWORD start = (offset + 3) & ~DWORD{3};
        if (start + bytes > m_read->length) {
          if (!last) {  // not even one record fits
            m_backlog.clear();
            m_backlogBytes = 0;
            OVERLAPPED* overlapped = m_read->overlapped;
            m_read.reset();
            Post(0, overlapped, 0, STATUS_NOTIFY_ENUM_DIR);
            return true;
          }
          // The record stays at the front of the backlog for the next read.
          break;
        }
        auto* info = reinterpret_cast<FILE_NOTIFY_INFORMATION*>(m_read->buffer + start);
        if (last) last->NextEntryOffset = static_cast<DWORD>(reinterpret_cast<BYTE*>(info) - reinterpret_cast<BYTE*>(last));
        // Zero marks the last record; it is replaced only when another record follows.
        info->NextEntryOffset = 0;
        info->Action = r.action;
        info->FileNameLength = static_cast<DWORD>(r.name.size() * sizeof(WCHAR));
        std::memcpy(info->FileName, r.name.data(), r.name.size() * sizeof(WCHAR));
        last = info;
        offset = static_cast<DWORD>(start + bytes);
      }
      // Records the filter rejects are used up as well and will not reach a later read with a
      // wider filter. The minimum keeps the unsigned count from wrapping.
      m_backlogBytes -= std::min(m_backlogBytes, bytes + sizeof(DWORD));
      m_backlog.pop_front();
    }
    // Everything was filtered out, so the read stays pending.
    if (!last) return false;
    OVERLAPPED* overlapped = m_read->overlapped;
    m_read.reset();
    Post(offset, overlapped, 0, 0);
    return true;
  }

  // Recursive, so a sink called under this lock may call back into the object on the same thread.
  std::recursive_mutex m_lock;
  const std::string m_root;
  int m_inotify;
  std::uint64_t m_id = 0;
  bool m_closed = false;
  bool m_inEpoll = false;
  CompletionSink m_sink;
  std::optional<PendingRead> m_read;
  int m_rootWd = -1;
  // The two maps mirror each other and must change together. The second is ordered so that a
  // folder and what lies below it can be found as a range.
  std::unordered_map<int, std::string> m_paths;  // watch -> relative folder
  std::map<std::string, int> m_watches;          // relative folder -> watch
  // Names a scan reported whose creation may still come as an event.
  std::unordered_map<int, std::unordered_set<std::string>> m_scanned;
  std::deque<Record> m_backlog;
  std::size_t m_backlogBytes = 0;
  Clock::time_point m_backlogSince;
  std::optional<MoveHalf> m_moveHalf;
  bool m_overflowed = false;
  DWORD m_ended = 0;  // the status that ended the watching
};

void ChangeReader::Run() {
  epoll_event events[64];
  for (;;) {
    int timeout = -1;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (!m_deadlines.empty()) {
        Clock::time_point first = Clock::time_point::max();
        for (auto& [id, at] : m_deadlines) first = std::min(first, at);
        // Rounded up: 0.4 ms left becomes a wait of 1 ms, where rounding down would spin with a
        // zero timeout. A deadline already past gives zero.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now()).count();
        timeout = left < 0 ? 0 : static_cast<int>(left);
      }
    }
    const int n = ::epoll_wait(m_epoll, events, 64, timeout);
    for (int i = 0; i < n; ++i)
      if (auto object = Lookup(events[i].data.u64)) object->OnReadable();
    // Due ids are collected under the lock and served after it. OnDeadline takes the object's lock
    // and then this one through SetDeadline, so calling it with this lock held would block.
    std::vector<std::uint64_t> due;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      const auto now = Clock::now();
      for (auto it = m_deadlines.begin(); it != m_deadlines.end();) {
        if (it->second <= now) {
          due.push_back(it->first);
          it = m_deadlines.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (std::uint64_t id : due)
      if (auto object = Lookup(id)) object->OnDeadline();
  }
}

}  // namespace

HANDLE OpenDirectoryForChanges(int fd, const std::string& native) {
  // Non-blocking, because Drain reads until the queue is empty and would otherwise hang there with
  // the object locked.
  const int inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotifyFd < 0) {
    // Saved first, since close may overwrite errno. The folder's descriptor is closed on success
    // and failure alike.
    const int err = errno;
    ::close(fd);
    SetLastError(err == EMFILE || err == ENFILE ? ERROR_NO_SYSTEM_RESOURCES : Win32ErrorFromErrno(err));
    return INVALID_HANDLE_VALUE;
  }
  // The folder is not held open: an open folder is deleted only once it is
  // closed, and its deletion is to be seen at once.
  ::close(fd);
  auto object = std::make_shared<DirectoryChangeObject>(-1, native, inotifyFd);
  // The object has its id and its watches before the handle exists, so no read can come too early.
  object->Start(ChangeReader::Get().Register(object));
  SetLastError(ERROR_SUCCESS);
  return RegisterHandle(object);
}

bool WriteSeenWithoutClose(const std::string& native) {
  std::lock_guard<std::mutex> guard(g_writesLock);
  return g_writes.count(native) != 0;
}

void HoldDirectoryChangeReads(bool hold) {
  g_hold.store(hold);
  // A wakeup that came while held has used up its one-shot arming, so each pending read is armed
  // again; epoll then reports queues that already hold events.
  if (!hold)
    for (auto& object : ChangeReader::Get().Objects()) object->Rearm();
}

void SetDirectoryWatchLimit(std::size_t limit) { g_watchLimit.store(limit); }

}  // namespace Platform

BOOL ReadDirectoryChangesW(HANDLE directory, LPVOID buffer, DWORD bufferLength, BOOL watchSubtree,
                           DWORD notifyFilter, LPDWORD bytesReturned, LPOVERLAPPED overlapped,
                           LPOVERLAPPED_COMPLETION_ROUTINE completionRoutine) {
  auto object = Platform::LookupHandleAs<Platform::DirectoryChangeObject>(directory);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!overlapped || completionRoutine || !buffer || bufferLength < sizeof(FILE_NOTIFY_INFORMATION)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (bytesReturned) *bytesReturned = 0;
  // Set before the call, because the read may complete before it returns and a later store would
  // overwrite the final status.
  overlapped->Internal = STATUS_PENDING;
  return object->Read({static_cast<BYTE*>(buffer), bufferLength, watchSubtree != FALSE, notifyFilter, overlapped});
}
