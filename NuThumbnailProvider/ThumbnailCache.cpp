/*
 * Fetches thumbnails for items on listed drives and keeps those fetched ahead until a request
 * takes them. QueuePrefetch notes the item asked last in a folder and wakes the prefetch thread,
 * which picks the neighbours and passes them to Submit. Submit enters a Holder in the cache and
 * queues a job; a worker fills the Holder, and Take removes the entry, waiting if the picture is
 * still being made. Entries pushed out or replaced go to the cleanup thread. The prefetch queue,
 * cache, retired list and jobs each have their own lock.
 */
#include "NuThumbnailProvider/ThumbnailCache.h"

#include <chrono>

#include "NuThumbnailProvider/ThumbnailDownload.h"
#include "NuThumbnailProvider/ThumbnailDriveList.h"
#include "NuThumbnailProvider/ThumbnailLog.h"
#include "NuThumbnailProvider/ThumbnailPackets.h"
#include "NuThumbnailProvider/ThumbnailProviderApp.h"
#include "Platform/Gdi/Objects.h"
#include "Platform/MFC/Archive.h"
#include "Platform/Shell/FolderViews.h"
#include "Platform/Sync/ThreadId.h"
#include "Platform/Text/CodePage.h"

namespace {

constexpr const char16_t* kSupported[] = {u".jpg", u".jpeg", u".bmp", u".png", u".gif", u".tif",
                                          u".tiff", u".zip", u".heic", u".mp4", u".mov"};

// Folds A to Z only; other letters keep their case, so paths differing in the case of such a
// letter count as different.
std::u16string Lower(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return text;
}

// Gives the folder without its trailing backslash, "C:\d" for "C:\d\x.jpg", and an empty string
// when there is no backslash.
std::u16string ParentOf(const std::u16string& path) {
  const size_t slash = path.find_last_of(u'\\');
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

// The session name of a request from this thread: "<own server>_<thread>".
std::u16string ThreadSession() {
  const std::string thread = std::to_string(static_cast<unsigned long long>(GetCurrentThreadId()));
  return std::u16string(TheThumbnailProviderApp().ServerName().View()) + u"_" + Platform::Utf8ToUtf16(thread);
}

}  // namespace

// The bitmap of one download: the running job and the entry each hold
// one reference; the last one deletes a bitmap nobody took.
struct ThumbnailCache::Holder {
  std::mutex lock;
  std::condition_variable finished;
  // Tells a download that failed (done, null bitmap) from one still running.
  bool done = false;
  HBITMAP bitmap = nullptr;
  ~Holder() {
    if (bitmap) DeleteObject(bitmap);
  }
};

ThumbnailCache::ThumbnailCache() : ThumbnailCache([](const CString& path, UINT cx) { return Thumbnail(path, cx); }) {}

// The threads start in the body, when every member is already built. The download workers start
// with the first Submit.
ThumbnailCache::ThumbnailCache(Maker maker) : m_maker(std::move(maker)) {
  m_cleanup = std::thread([this] { CleanupThread(); });
  m_prefetcher = std::thread([this] { PrefetchThread(); });
}

ThumbnailCache::~ThumbnailCache() {
  // Set before the wake flags, so that a thread woken by them is sure to see it.
  m_stopping = true;
  m_prefetchWake = 1;
  m_prefetchWake.notify_all();
  // Joined first, because its Submit calls can still add workers and retire entries.
  m_prefetcher.join();
  m_cleanupWake = 1;
  m_cleanupWake.notify_all();
  m_cleanup.join();
  {
    // m_stopping is not set under this lock. Taking it here keeps the notification from falling
    // between a worker's check and its sleep.
    std::lock_guard guard(m_jobsLock);
    m_jobsChanged.notify_all();
  }
  // A worker leaves only when the job list is empty, so this also waits for the jobs still queued.
  for (std::thread& worker : m_pool) worker.join();
}

bool ThumbnailCache::ItemInfo(const CString& path, KelmoDriveThumbnailProviderItemInfo* info) {
  const std::vector<BYTE> request = ThumbnailRequest(PacketType::ItemInfoReq, [&](CArchive& ar) {
    ThumbnailProviderItemInfoReq item;
    item.m_strPath = path;
    item.Serialize(ar);
  });
  DWORD error = 0;
  const std::u16string session = ThreadSession();
  const std::optional<std::vector<BYTE>> reply = TransactWithMain(request, session, &error);
  if (!reply) {
    ThumbnailLog().Write(OrbLog::LogLevel::Trace, "{} Could not connect '{}' pipe server (error code: {:X})",
                         Platform::Utf16ToUtf8(session), Platform::Utf16ToUtf8(kThumbnailMainPipe), error);
    return false;
  }
  return ReadThumbnailReply(*reply, PacketType::ItemInfoReply, info);
}

// A missing reply and an unreadable one both give false; Prefetch then submits nothing.
bool ThumbnailCache::AroundItemList(const CString& path, INT32 count, ThumbnailProviderAroundItemList* list) {
  const std::vector<BYTE> request = ThumbnailRequest(PacketType::AroundItemListReq, [&](CArchive& ar) {
    ThumbnailProviderArountItemListReq item;
    item.m_strPath = path;
    item.m_nCount = count;
    item.Serialize(ar);
  });
  const std::optional<std::vector<BYTE>> reply = TransactWithMain(request, ThreadSession());
  return reply && ReadThumbnailReply(*reply, PacketType::AroundItemListReply, list);
}

bool ThumbnailCache::IsSupportedExtension(const CString& path) {
  const std::u16string text(path.View());
  const size_t dot = text.find_last_of(u'.');
  // A dot in a folder name is no extension: in "C:\a.b\file" a backslash follows the last dot.
  if (dot == std::u16string::npos || text.find(u'\\', dot) != std::u16string::npos) return false;
  const std::u16string extension = Lower(text.substr(dot));
  for (const char16_t* supported : kSupported)
    if (extension == supported) return true;
  return false;
}

// The size asked for is ignored, as the address is built with kThumbnailWidth. An item off the
// listed drives, without a thumbnail or with a failed question gives null, and so does any
// exception.
HBITMAP ThumbnailCache::Thumbnail(const CString& path, UINT) {
  try {
    const std::optional<CStringA> cookie = TheThumbnailDriveList().CookieOf(path);
    if (!cookie) return nullptr;
    KelmoDriveThumbnailProviderItemInfo info;
    if (!ItemInfo(path, &info)) {
      ThumbnailLog().Info("Parse the thumbnail info failed. Use the default");
      return nullptr;
    }
    if (!info.m_bHasThumbnail) {
      ThumbnailLog().Info("Custom thumbnail doesn't exist. Use the default");
      return nullptr;
    }
    return DownloadThumbnail(path, BuildThumbnailUrl(info.m_strUrl, kThumbnailWidth), *cookie);
  } catch (...) {
    return nullptr;
  }
}

void ThumbnailCache::QueuePrefetch(const CString& path, UINT cx) {
  const std::u16string item(path.View());
  const std::u16string parent = Lower(ParentOf(item));
  {
    std::lock_guard guard(m_prefetchLock);
    // The folder's window starts after the item asked last.
    m_lastAsked[parent] = item;
    // One entry per folder is enough. It stays in the queue while its prefetch runs, so a request
    // made meanwhile only updates m_lastAsked.
    for (const auto& [queuedCx, queued] : m_prefetch)
      if (Lower(ParentOf(queued)) == parent) return;
    m_prefetch.emplace_back(cx, item);
  }
  m_prefetchWake = 1;
  m_prefetchWake.notify_one();
}

void ThumbnailCache::PrefetchThread() {
  for (;;) {
    m_prefetchWake.wait(0);
    // Reset before the queue is read: an entry added later sets the flag again and is not missed.
    m_prefetchWake = 0;
    if (m_stopping) return;
    std::unique_lock guard(m_prefetchLock);
    while (!m_prefetch.empty() && !m_stopping) {
      const UINT cx = m_prefetch.front().first;
      const std::u16string parent = Lower(ParentOf(m_prefetch.front().second));
      // Items asked while the entry waited have been served: the window
      // follows the last one asked.
      const auto asked = m_lastAsked.find(parent);
      const std::u16string path = asked != m_lastAsked.end() ? asked->second : m_prefetch.front().second;
      // Prefetch may wait on the pipe and takes this same lock in LastAsked, so it must run
      // without it. The front entry stays put, since only this thread removes entries.
      guard.unlock();
      try {
        Prefetch(CString(path.c_str()), cx);
      } catch (...) {
        // A failed prefetch leaves the items to their own requests.
      }
      guard.lock();
      const auto again = m_lastAsked.find(parent);
      if (again != m_lastAsked.end() && again->second != path) continue;  // asked on meanwhile: move on
      // Forgetting the folder keeps the map from growing with every folder ever visited.
      if (again != m_lastAsked.end()) m_lastAsked.erase(again);
      m_prefetch.pop_front();
    }
    m_prefetchIdle.notify_all();
  }
}

void ThumbnailCache::Prefetch(const CString& path, UINT cx) {
  const std::optional<std::vector<std::u16string>> view = Platform::FolderViewItems(ParentOf(std::u16string(path.View())));
  if (!view) return;  // no window shows the folder
  std::vector<std::u16string> neighbours;
  if (view->size() > kLargeViewItems) {
    ThumbnailProviderAroundItemList list;
    if (AroundItemList(path, kPrefetchCount, &list)) neighbours = list.m_Paths;
  } else {
    // The items after the asked one in view order, the pictures shown next
    // (the asked one is being fetched for its request).
    const std::u16string wanted = Lower(std::u16string(path.View()));
    // Stays 0 when the view does not list the item, so the window then starts at the top.
    size_t first = 0;
    for (size_t i = 0; i < view->size(); ++i)
      if (Lower((*view)[i]) == wanted) {
        first = i + 1;
        break;
      }
    const size_t last = std::min(view->size(), first + kPrefetchCount);
    const std::u16string parent = Lower(ParentOf(std::u16string(path.View())));
    for (size_t i = first; i < last; ++i) {
      // The host may have been served the next ones meanwhile: those up to
      // the item it asked last are not fetched again.
      const std::u16string asked = Lower(LastAsked(parent));
      bool served = false;
      // An item is skipped when the one asked last stands at its own place or later in the window.
      // With items 4 to 8 in the window and 6 asked last, 4, 5 and 6 are skipped and 7 and 8 are
      // submitted.
      for (size_t j = i; j < last && !served; ++j) served = Lower((*view)[j]) == asked;
      if (served) continue;
      const CString neighbour((*view)[i].c_str());
      if (IsSupportedExtension(neighbour) && !Touch(neighbour)) Submit(neighbour, cx);
    }
    return;
  }
  for (const std::u16string& item : neighbours) {
    const CString neighbour(item.c_str());
    if (IsSupportedExtension(neighbour) && !Touch(neighbour)) Submit(neighbour, cx);
  }
}

std::u16string ThumbnailCache::LastAsked(const std::u16string& folder) {
  std::lock_guard guard(m_prefetchLock);
  const auto asked = m_lastAsked.find(folder);
  return asked == m_lastAsked.end() ? std::u16string() : asked->second;
}

// True once no folder is queued or being worked on; the downloads it submitted may still be
// running.
bool ThumbnailCache::WaitForPrefetchQueue(DWORD timeoutMs) {
  std::unique_lock guard(m_prefetchLock);
  return m_prefetchIdle.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_prefetch.empty(); });
}

// Also true for an entry still downloading, which keeps Prefetch from submitting it twice. The
// splice moves the list node without invalidating the stored position.
bool ThumbnailCache::Touch(const CString& path) {
  std::lock_guard guard(m_cacheLock);
  auto it = m_entries.find(std::u16string(path.View()));
  if (it == m_entries.end()) return false;
  m_recency.splice(m_recency.begin(), m_recency, it->second.position);
  return true;
}

// Called by Submit with m_cacheLock held, so it only hands the reference over and leaves the
// deletion to the cleanup thread.
void ThumbnailCache::Retire(std::u16string, std::shared_ptr<Holder> holder) {
  {
    std::lock_guard guard(m_retiredLock);
    m_retired.push_back(std::move(holder));
  }
  m_cleanupWake = 1;
  m_cleanupWake.notify_one();
}

void ThumbnailCache::Submit(const CString& path, UINT cx) {
  const std::u16string key(path.View());
  auto holder = std::make_shared<Holder>();
  {
    std::lock_guard guard(m_cacheLock);
    // Replacing an entry leaves the count unchanged, so only a new key at full capacity pushes out
    // the least recently used one.
    if (auto it = m_entries.find(key); it != m_entries.end()) {
      m_recency.erase(it->second.position);
      Retire(key, std::move(it->second.holder));
      m_entries.erase(it);
    } else if (m_recency.size() >= kThumbnailCacheCapacity) {
      const std::u16string oldest = m_recency.back();
      m_recency.pop_back();
      auto old = m_entries.find(oldest);
      Retire(oldest, std::move(old->second.holder));
      m_entries.erase(old);
    }
    m_recency.push_front(key);
    m_entries[key] = Entry{holder, m_recency.begin()};
  }
  // The entry is already visible, so a Take may be waiting on the holder before its job is queued.
  std::lock_guard guard(m_jobsLock);
  if (m_pool.empty())
    for (int i = 0; i < kThumbnailDownloadThreads; ++i) m_pool.emplace_back([this] { Worker(); });
  m_jobs.push_back(Job{key, cx, std::move(holder)});
  m_jobsChanged.notify_one();
}

void ThumbnailCache::Worker() {
  const KeptMainPipe kept;  // a download's item question goes over it
  for (;;) {
    Job job;
    {
      std::unique_lock guard(m_jobsLock);
      m_jobsChanged.wait(guard, [&] { return m_stopping || !m_jobs.empty(); });
      if (m_jobs.empty()) return;
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
    }
    HBITMAP bitmap = nullptr;
    try {
      bitmap = m_maker(CString(job.path.c_str()), job.cx);
    } catch (...) {
      bitmap = nullptr;
    }
    // Declared after job, so the holder is unlocked before the job's reference, perhaps the last,
    // goes.
    std::lock_guard guard(job.holder->lock);
    if (job.holder->bitmap) DeleteObject(job.holder->bitmap);
    job.holder->bitmap = bitmap;
    // Set after a failure too, or Take would wait for ever.
    job.holder->done = true;
    job.holder->finished.notify_all();
  }
}

// The pair tells "not in the cache" from "fetched without result" (true, null). The caller owns
// the bitmap, and the entry is gone, so each fetched picture is served once.
std::pair<bool, HBITMAP> ThumbnailCache::Take(const CString& path) {
  std::shared_ptr<Holder> holder;
  {
    std::lock_guard guard(m_cacheLock);
    auto it = m_entries.find(std::u16string(path.View()));
    if (it == m_entries.end()) return {false, nullptr};
    holder = std::move(it->second.holder);
    m_recency.erase(it->second.position);
    m_entries.erase(it);
  }
  std::unique_lock guard(holder->lock);
  // The download's own waits end it.
  holder->finished.wait(guard, [&] { return holder->done; });
  HBITMAP bitmap = holder->bitmap;
  // Cleared so that the Holder's destructor does not delete the bitmap handed out.
  holder->bitmap = nullptr;
  return {true, bitmap};
}

size_t ThumbnailCache::Size() {
  std::lock_guard guard(m_cacheLock);
  return m_entries.size();
}

void ThumbnailCache::CleanupThread() {
  for (;;) {
    m_cleanupWake.wait(0);
    // Reset before the swap, so that an entry retired after it wakes the thread again.
    m_cleanupWake = 0;
    std::vector<std::shared_ptr<Holder>> retired;
    {
      std::lock_guard guard(m_retiredLock);
      retired.swap(m_retired);
    }
    retired.clear();  // outside every lock; a running download keeps its own reference
    if (m_stopping) return;
  }
}

ThumbnailCache& TheThumbnailCache() {
  static ThumbnailCache cache;
  return cache;
}
