// The package download: the resume decision, one range request per
// fragment (each fragment's bytes checked before they are written), retries,
// the one-time fallback from a resumed range to the whole package, and the
// whole-package request when the metadata has no fragments.
#include <algorithm>

#include "Platform/Win32/FileSystem.h"
#include "upgrader/StringUtil.h"
#include "upgrader/SystemUtil.h"
#include "upgrader/engine/DownloadHandler.h"
#include "upgrader/engine/Log.h"
#include "upgrader/engine/PackageFiles.h"
#include "upgrader/engine/ResumeState.h"
#include "upgrader/engine/UpdateManager.h"
#include "upgrader/engine/UpdateProgress.h"
#include "upgrader/httpclient/HttpHead.h"
#include "upgrader/httpclient/RangeController.h"
#include "upgrader/httpclient/RequestFile.h"
#include "upgrader/httpclient/RequestThread.h"

namespace {

// Counts retries, not attempts: a failure at m_retryCount 0, 1 or 2 leads to another request, and
// the fourth in a row, at 3, ends the download.
constexpr std::int32_t kMaxRetries = 3;
constexpr std::int32_t kStatusCancelled = static_cast<std::int32_t>(RequestStatus::Cancelled);
constexpr std::int32_t kStatusRangeNotSatisfiable = static_cast<std::int32_t>(RequestStatus::RangeNotSatisfiable);

bool FileExists(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

// Decides from what is on disk whether an earlier download can be continued; offset stays 0 unless
// the result is true. The downloadedSize in the resume file is not compared: the measured file
// size counts, and DownloadPackage cuts it back to a fragment boundary.
bool CUpdateManager::CheckResumeState(const std::u16string& path, const std::string& url, std::uint64_t total,
                                      std::uint64_t& offset) {
  offset = 0;
  // The client grows a download in P + ".tmp" and moves it to P when done.
  const std::u16string working = path + u".tmp";
  // P wins when both files exist; the move further down then replaces the working file.
  const bool packageExists = FileExists(path);
  if (!packageExists && !FileExists(working)) return false;
  const std::int64_t size = GetFileSize64(packageExists ? path : working);
  // A file of the full size or more is not resumed, as no range would remain to ask for.
  if (size <= 0 || static_cast<std::uint64_t>(size) >= total) return false;
  ResumeState state;
  if (!ReadResumeState(path, state)) return false;
  // Appending is valid only for the same package cut the same way. SaveResumeState writes these
  // fields, so the two places have to change together.
  if (state.version != m_metadata.version || state.hash != m_metadata.hash || state.metaUrl != m_metaUrl ||
      state.downloadUrl != url || state.totalSize != static_cast<std::int64_t>(total) ||
      state.fragmentSignature != BuildFragmentSignature(m_metadata.GetFragments())) {
    return false;
  }
  // The fragments are appended to the working file: a partial P becomes it.
  if (packageExists && !MoveFileExW(path.c_str(), working.c_str(), MOVEFILE_REPLACE_EXISTING)) return false;
  offset = static_cast<std::uint64_t>(size);
  return true;
}

// Keeps the members and the shared progress object in step. range is the length of the running
// request, which OnFragmentSucceeded adds to downloaded.
void CUpdateManager::SetByteCounters(std::int64_t downloaded, std::int64_t range) {
  m_downloadedSize = downloaded;
  m_rangeSize = range;
  if (m_progress) {
    m_progress->totalSize = static_cast<std::int64_t>(m_totalSize);
    m_progress->downloadedSize = downloaded;
    m_progress->rangeSize = range;
  }
}

// Turns the fragment list into a queue of byte ranges and starts the first. Positions follow from
// adding up the sizes in list order. With sizes 100, 100 and 50 and a resume offset of 150, the
// second fragment covers 100-199, so the working file is cut to 100 and the ranges 100-199 and
// 200-249 are queued.
void CUpdateManager::DownloadPackage(std::uint64_t resumeOffset) {
  m_fragmentQueue.clear();
  const std::vector<FragmentInfo> fragments = m_metadata.GetFragments();
  const std::u16string working = m_packagePath + u".tmp";
  if (fragments.empty()) {
    if (!m_resuming) DeleteFileW(m_packagePath.c_str());
    SetByteCounters(0, static_cast<std::int64_t>(m_totalSize));
    StartFullDownload();
    return;
  }
  std::uint64_t offset = m_resuming ? resumeOffset : 0;
  if (!m_resuming) DeleteFileW(m_packagePath.c_str());

  std::uint64_t start = 0;
  for (const FragmentInfo& fragment : fragments) {
    if (fragment.size <= 0) continue;
    const std::uint64_t end = start + static_cast<std::uint64_t>(fragment.size);
    // Both comparisons are strict: an offset on a boundary, such as 100 in that example, cuts
    // nothing.
    if (start < offset && offset < end) {
      // Only whole checked fragments count: the file measured is cut back.
      if (TruncateFile(working, static_cast<std::int64_t>(start))) {
        offset = start;
      } else {
        LogError("resumeMidFragment truncate failed, fallback fresh download, oldOffset=" + std::to_string(offset) +
                 ", fragmentIndex=" + std::to_string(fragment.index));
        // The unchecked tail could not be removed, so nothing old is kept. Clearing m_resuming
        // also rules out the range fallback later.
        offset = 0;
        m_resuming = false;
        DeleteFileW(m_packagePath.c_str());
        DeleteFileW(working.c_str());
      }
      break;
    }
    start = end;
  }

  SetByteCounters(static_cast<std::int64_t>(offset), 0);
  // Written before the first request, so that a run interrupted early leaves a resume file
  // matching this package.
  SaveResumeState(offset);

  start = 0;
  for (std::size_t i = 0; i < fragments.size(); ++i) {
    const FragmentInfo& fragment = fragments[i];
    if (fragment.size <= 0) continue;
    // Inclusive, as in an HTTP Range header: 100 bytes from 100 give 100-199.
    const std::uint64_t end = start + static_cast<std::uint64_t>(fragment.size) - 1;
    if (offset < end + 1) {
      const bool notLast = i + 1 < fragments.size();
      // Copied for the callback, because the fragment list is a local that is gone when the reply
      // arrives.
      const std::string expected = fragment.hash;
      auto head = std::make_shared<HttpHead>();
      head->url = m_packageUrl;
      head->downloadFile = m_packagePathUtf8;
      head->resume = true;
      head->deliverViaWindow = false;
      head->useHttp2 = false;
      head->rangeController = std::make_shared<RangeController>(
          start, end,
          [this, expected, notLast](const std::shared_ptr<RequestFile>& file,
                                    const std::shared_ptr<RangeController>& range) {
            return CheckFragmentHash(file, range, expected, notLast);
          });
      m_fragmentQueue.push_back(std::move(head));
    }
    start += static_cast<std::uint64_t>(fragment.size);
  }
  if (m_fragmentQueue.empty()) {
    OnDownloadCompleted(Utf8ToUtf16(m_packageUrl), m_packagePath, 0);
    return;
  }
  StartNextFragment();
}

// False rejects the range's bytes. An empty expected hash accepts any content, and letter case is
// ignored.
bool CUpdateManager::CheckFragmentHash(const std::shared_ptr<RequestFile>& file,
                                       const std::shared_ptr<RangeController>& range, const std::string& expected,
                                       bool notLast) {
  // StartNextFragment has already popped the running head, so the front is the following range,
  // which continues the same file.
  if (!m_fragmentQueue.empty() && m_fragmentQueue.front()->rangeController) {
    m_fragmentQueue.front()->rangeController->file = file;
  }
  const std::string computed = Md5HexOfText(range->buffer);
  if (!expected.empty() && !StringUtil::EqualsNoCase(expected, computed)) {
    file->deferFinish = true;
    range->file = file;  // the retry continues the same file
    LogError("download setup section hash mismatch, expected: " + expected + ", actual: " + computed +
             ", range: " + std::to_string(range->start) + "-" + std::to_string(range->end));
    return false;
  }
  file->deferFinish = notLast;
  return true;
}

void CUpdateManager::SendPackageRequest(const HttpHead& head, std::shared_ptr<DownloadHandler> handler) {
  m_transfer = m_httpClient.SendAsyncRequest(head, std::move(handler), 1, false);
}

// The queue must not be empty. The failure callback holds the head so that it can queue it again.
// Both callbacks hold a bare this, so the manager has to outlive the transfer.
void CUpdateManager::StartNextFragment() {
  std::shared_ptr<HttpHead> head = m_fragmentQueue.front();
  m_fragmentQueue.pop_front();
  const std::shared_ptr<RangeController>& range = head->rangeController;
  // A range sent again starts with an empty buffer; that it failed before
  // stays known for the fallback.
  m_rangeRetried = range->failed;
  range->failed = false;
  range->buffer.clear();
  range->accepted = 0;
  // The downloaded count stays as it is until the range succeeds, so a retry adds nothing twice.
  SetByteCounters(m_downloadedSize, static_cast<std::int64_t>(range->end - range->start + 1));
  auto handler = std::make_shared<DownloadUpgradeFileHandler>(
      m_progress, [this](const Poco::Dynamic::Var&) { OnFragmentSucceeded(); },
      [this, head](std::int32_t status, const std::string& text) { OnFragmentFailed(head, status, text); });
  SendPackageRequest(*head, std::move(handler));
}

// With a total of 250, finishing 0-99 gives 100 bytes and 40 percent. Resetting m_retryCount makes
// the limit apply to failures in a row, not to the whole download.
void CUpdateManager::OnFragmentSucceeded() {
  m_retryCount = 0;
  const std::int64_t total = static_cast<std::int64_t>(m_totalSize);
  SetByteCounters(std::min(m_downloadedSize + m_rangeSize, total), m_rangeSize);
  ReportDownloadProgress(static_cast<std::int32_t>(static_cast<double>(m_downloadedSize) / total * 100));
  SaveResumeState(static_cast<std::uint64_t>(m_downloadedSize));
  if (m_fragmentQueue.empty()) {
    OnDownloadCompleted(Utf8ToUtf16(m_packageUrl), m_packagePath, 0);
  } else {
    StartNextFragment();
  }
}

// The order matters: the range fallback comes first because it replaces the whole download, and
// the shared file is finished before DownloadEndsAfterFailure reports that the retries are used
// up.
void CUpdateManager::OnFragmentFailed(const std::shared_ptr<HttpHead>& head, std::int32_t status,
                                      const std::string& text) {
  if (TryRangeFallback(*head, status)) return;
  const std::shared_ptr<RangeController>& range = head->rangeController;
  if (m_retryCount >= kMaxRetries && range && range->file) {
    range->file->deferFinish = false;
    // The shared file holds checked fragments only (a ranged reply's
    // error text stays in memory): they are kept for the next run.
    range->file->resumable = m_downloadedSize > 0;
    RequestStatus end = static_cast<RequestStatus>(status);
    range->file->Finish(end);
  }
  if (DownloadEndsAfterFailure(status, "download section", text)) return;
  if (range) {
    // StartNextFragment turns this mark into m_rangeRetried, by which TryRangeFallback knows a
    // second failure of the same range.
    range->SetFailed(true);
    LogInfo("Retry download... " + std::to_string(range->start) + " - " + std::to_string(range->end) +
            " due to download error");
    // Back to the front, because ranges are appended to the file and must arrive in order.
    m_fragmentQueue.push_front(head);
    StartNextFragment();
    return;
  }
  LogError("Download section failed [" + std::to_string(status) + "]. Error msg: " + text);
  SetState(kEngineFailed);
  OnDownloadCompleted(Utf8ToUtf16(m_packageUrl), m_packagePath, 1);
}

// Replaces a resumed download by one whole-package request; true means that request has taken
// over. HTTP status 416 triggers it at once. For other failures the range must be marked: if the
// client has not set failed, the first failure is an ordinary retry and the second finds
// m_rangeRetried set.
bool CUpdateManager::TryRangeFallback(const HttpHead& head, std::int32_t status) {
  if (!m_resuming || m_rangeFallbackUsed) return false;
  const std::shared_ptr<RangeController>& range = head.rangeController;
  const bool rangeFailed = range && (range->failed || m_rangeRetried);
  if (status != kStatusRangeNotSatisfiable && !rangeFailed) return false;
  m_rangeFallbackUsed = true;
  m_resuming = false;
  std::string text = "Range resume unavailable, fallback once. status=" + std::to_string(status);
  if (range) text += ", rangeStart=" + std::to_string(range->start) + ", rangeEnd=" + std::to_string(range->end);
  text += ", sourceUrl=" + m_packageUrl;
  LogInfo(text);
  if (range && range->file) {
    // The shared file must not be written on by a later request.
    range->file->deferFinish = false;
    RequestStatus end = RequestStatus::Failed;
    range->file->Finish(end);
  }
  DeleteInstallerFiles(m_packagePath);
  m_fragmentQueue.clear();
  m_retryCount = 0;
  // Comes after DeleteInstallerFiles, which removes the resume file as well.
  SaveResumeState(0);
  StartFullDownload();
  return true;
}

// Serves metadata without fragments, the range fallback and its own retries. It sets no range
// controller, so no fragment hash is checked on this path.
void CUpdateManager::StartFullDownload() {
  HttpHead head;
  head.url = m_packageUrl;
  head.downloadFile = m_packagePathUtf8;
  head.resume = false;
  head.deliverViaWindow = false;
  head.useHttp2 = false;
  auto handler = std::make_shared<DownloadUpgradeFileHandler>(
      m_progress, [this](const Poco::Dynamic::Var&) { OnFullDownloadSucceeded(); },
      [this](std::int32_t status, const std::string& text) { OnFullDownloadFailed(status, text); });
  SendPackageRequest(head, std::move(handler));
}

void CUpdateManager::OnFullDownloadSucceeded() {
  m_retryCount = 0;
  SetByteCounters(static_cast<std::int64_t>(m_totalSize), 0);
  ReportDownloadProgress(100);
  SaveResumeState(m_totalSize);
  OnDownloadCompleted(Utf8ToUtf16(m_packageUrl), m_packagePath, 0);
}

// True means the outcome has been reported and the caller must not send again. The completion
// codes are 0 for success, 1 for failure and 2 for a cancelled request.
bool CUpdateManager::DownloadEndsAfterFailure(std::int32_t status, const char* step, const std::string& text) {
  if (m_retryCount >= kMaxRetries) {
    LogError("Retry too many times_" + std::string(step) + " failed [" + std::to_string(status) +
             "]. Error msg: " + text);
    SetState(kEngineFailed);
    OnDownloadCompleted(Utf8ToUtf16(m_packageUrl), m_packagePath, 1);
    return true;
  }
  ++m_retryCount;
  if (status == kStatusCancelled) {
    OnDownloadCompleted(Utf8ToUtf16(m_packageUrl), m_packagePath, 2);
    return true;
  }
  return false;
}

void CUpdateManager::OnFullDownloadFailed(std::int32_t status, const std::string& text) {
  if (DownloadEndsAfterFailure(status, "full download", text)) return;
  LogInfo("Retry full download, attempt=" + std::to_string(m_retryCount) + ", code=" + std::to_string(status));
  StartFullDownload();
}

// A failed write is only logged and the download goes on; the next run may then be unable to
// resume.
void CUpdateManager::SaveResumeState(std::uint64_t offset) {
  if (m_packagePathUtf8.empty()) return;
  ResumeState state;
  state.version = m_metadata.version;
  state.hash = m_metadata.hash;
  state.metaUrl = m_metaUrl;
  state.downloadUrl = m_packageUrl;
  state.totalSize = static_cast<std::int64_t>(m_totalSize);
  state.downloadedSize = static_cast<std::int64_t>(offset);
  state.fragmentSignature = BuildFragmentSignature(m_metadata.GetFragments());
  if (!WriteResumeState(m_packagePath, state)) LogError("Failed to persist resume state.");
}
