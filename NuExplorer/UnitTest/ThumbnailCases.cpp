// The thumbnails of the auto-upload test folder, made through the shell's
// thumbnail cache one file after the other.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "NuExplorer/UnitTest/BuiltInCases.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Shell/Com.h"
#include "Platform/Shell/FileOperation.h"
#include "Platform/Shell/ThumbnailCache.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"

namespace UnitTest {

namespace {

constexpr char16_t kAutoUploadFolder[] = u"M:\\개인\\01. Test Set\\test";

std::string MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return fmt::format("{}ms",
                     std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// Every regular file below the folder, in the program's path form; a
// failing walk raises the file-system error.
std::vector<std::u16string> CollectFiles(const std::filesystem::path& folder) {
  OrbLogger log(u"Debug");
  log.Info("캐시될 데이터 목록 수집 시작");
  std::vector<std::u16string> files;
  // Goes into subfolders, but by default not through directory links.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    files.push_back(Platform::FromNativePath(entry.path().string()));
    // Logged after the push, so the numbering starts at 1.
    log.Info("{}: {}", files.size(), files.back());
  }
  log.Info("수집 끝");
  return files;
}

}  // namespace

std::u16string ThumbnailCacheCase() {
  // S_FALSE, for a thread already initialised in this mode, counts as success and needs its
  // CoUninitialize too. A failed call must not be balanced, which is why the result is kept.
  const bool comReady = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  struct ComEnd {
    bool ready;
    // Runs on every way out, the early returns and exceptions included, and after the interfaces
    // below have been released on the normal path.
    ~ComEnd() {
      if (ready) CoUninitialize();
    }
  } comEnd{comReady};

  std::string native;
  if (Platform::ToNativePath(kAutoUploadFolder, native) != ERROR_SUCCESS)
    return ToString<std::u16string>(fmt::format("Invalid Path: {}", std::u16string(kAutoUploadFolder)));
  std::error_code error;
  const auto status = std::filesystem::status(native, error);
  // A missing folder is let through here so that it ends in the Invalid Path text below; other
  // errors, such as denied access, are raised.
  if (error && error != std::errc::no_such_file_or_directory)
    throw std::filesystem::filesystem_error("cannot read the folder's status", native, error);
  if (!std::filesystem::exists(status))
    return ToString<std::u16string>(fmt::format("Invalid Path: {}", std::u16string(kAutoUploadFolder)));

  const std::vector<std::u16string> files = CollectFiles(native);
  OrbLogger log(u"Debug");
  const auto start = std::chrono::steady_clock::now();
  std::atomic<std::size_t> cached{0};
  IThumbnailCache* cache = nullptr;
  // When the cache object cannot be made the loop is skipped, and the summary reports 0 files
  // cached.
  if (SUCCEEDED(CoCreateInstance(CLSID_LocalThumbnailCache, nullptr, CLSCTX_INPROC_SERVER, IID_IThumbnailCache,
                                 reinterpret_cast<void**>(&cache)))) {
    for (const std::u16string& file : files) {
      IShellItem* item = nullptr;
      // A file the shell cannot turn into an item is passed over without a log line; nothing has
      // been acquired yet, so there is nothing to release.
      if (FAILED(SHCreateItemFromParsingName(file.c_str(), nullptr, IID_IShellItem, reinterpret_cast<void**>(&item))))
        continue;
      const auto asked = std::chrono::steady_clock::now();
      ISharedBitmap* bitmap = nullptr;
      // Asks for a thumbnail of 256 pixels. WTS_EXTRACT takes it from the cache when it is there
      // and otherwise extracts and stores it. The two null arguments decline the cache flags and
      // the thumbnail id.
      const HRESULT hr = cache->GetThumbnail(item, 256, WTS_EXTRACT, &bitmap, nullptr, nullptr);
      // Taken before logging, so the figure covers GetThumbnail alone.
      const std::string elapsed = MillisecondsSince(asked);
      if (FAILED(hr)) {
        log.Info("Failed: '{}'!", file);
      } else {
        // The first number counts successes, not positions: if the second of 10 files fails, the
        // third logs 2 / 10.
        log.Info("({} / {}): '{}' Cached! ({})", ++cached, files.size(), file, elapsed);
      }
      // Still null when the request failed. Releasing inside the loop keeps one bitmap and one
      // item alive at a time.
      if (bitmap) bitmap->Release();
      item->Release();
    }
    cache->Release();
  }
  log.Info("{} 개 파일 중{} 캐싱 성공!({})", files.size(), cached.load(), MillisecondsSince(start));
  return u"캐싱 완료";
}

}  // namespace UnitTest
