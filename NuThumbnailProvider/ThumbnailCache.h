// Thumbnails of drive items: asked item by item of the main program,
// downloaded and decoded (ThumbnailDownload.h), and fetched ahead for the
// neighbours of a shown item on a private pool of 16 threads into a cache
// of at most 512 entries. An entry is served once: the next request of the
// item downloads it again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "NuExplorer/ExplorerManager/ShellMessages/ThumbnailMessages.h"
#include "Platform/Gdi/GdiTypes.h"
#include "Platform/MFC/CString.h"

inline constexpr size_t kThumbnailCacheCapacity = 512;
inline constexpr int kThumbnailDownloadThreads = 16;
inline constexpr int kPrefetchCount = 32;
inline constexpr size_t kLargeViewItems = 5000;
inline constexpr UINT kThumbnailWidth = 400;

class ThumbnailCache {
 public:
  // How one thumbnail is made: by default Thumbnail below.
  using Maker = std::function<HBITMAP(const CString& path, UINT cx)>;

  ThumbnailCache();
  explicit ThumbnailCache(Maker maker);
  ~ThumbnailCache();
  ThumbnailCache(const ThumbnailCache&) = delete;
  ThumbnailCache& operator=(const ThumbnailCache&) = delete;

  // The item's thumbnail made now: its drive, its information from the
  // main program, the download at width 400 whatever cx; null on any
  // failure.
  static HBITMAP Thumbnail(const CString& path, UINT cx);
  static bool ItemInfo(const CString& path, KelmoDriveThumbnailProviderItemInfo* info);
  static bool AroundItemList(const CString& path, INT32 count, ThumbnailProviderAroundItemList* list);
  static bool IsSupportedExtension(const CString& path);

  // Queues the neighbours of the item's folder for fetching, unless that
  // folder is queued already; its window starts after the item asked last.
  void QueuePrefetch(const CString& path, UINT cx);
  // {found, its bitmap (may be null)}: the entry is taken out, its
  // download waited for.
  std::pair<bool, HBITMAP> Take(const CString& path);
  // Marks the entry most recently used; false when there is none.
  bool Touch(const CString& path);
  // Starts fetching the item into a new entry (a former one of the path is
  // dropped; the least recently used goes when the cache is full).
  void Submit(const CString& path, UINT cx);

  size_t Size();
  // Waits until nothing is queued for prefetching; false after timeoutMs.
  bool WaitForPrefetchQueue(DWORD timeoutMs);

 private:
  struct Holder;
  struct Entry {
    std::shared_ptr<Holder> holder;
    std::list<std::u16string>::iterator position;
  };
  struct Job {
    std::u16string path;
    UINT cx;
    std::shared_ptr<Holder> holder;
  };

  void Retire(std::u16string path, std::shared_ptr<Holder> holder);
  void Worker();
  void PrefetchThread();
  void CleanupThread();
  void Prefetch(const CString& path, UINT cx);
  // The item of the folder (lower case) asked last; empty when none is queued.
  std::u16string LastAsked(const std::u16string& folder);

  Maker m_maker;
  std::mutex m_cacheLock;
  std::unordered_map<std::u16string, Entry> m_entries;
  std::list<std::u16string> m_recency;  // most recently used first

  std::mutex m_retiredLock;
  std::vector<std::shared_ptr<Holder>> m_retired;
  std::atomic<uint32_t> m_cleanupWake{0};

  std::mutex m_prefetchLock;
  std::condition_variable m_prefetchIdle;
  std::deque<std::pair<UINT, std::u16string>> m_prefetch;
  // Of each queued folder (lower case), the item asked last.
  std::unordered_map<std::u16string, std::u16string> m_lastAsked;
  std::atomic<uint32_t> m_prefetchWake{0};

  std::mutex m_jobsLock;
  std::condition_variable m_jobsChanged;
  std::deque<Job> m_jobs;
  std::vector<std::thread> m_pool;  // made on the first submit

  std::atomic<bool> m_stopping{false};
  std::thread m_cleanup;
  std::thread m_prefetcher;
};

ThumbnailCache& TheThumbnailCache();
