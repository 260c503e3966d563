// The file side of RequestThread: the download or upload file of Prepare,
// the byte range asked for, the write callback with the speed limit and the
// range check, the retry of a partial download and the size check.
#include <curl/curl.h>

#include <algorithm>
#include <stdexcept>

#include "Platform/Win32/CrtFile.h"
#include "upgrader/httpclient/FormatString.h"
#include "upgrader/httpclient/HttpHead.h"
#include "upgrader/httpclient/RangeController.h"
#include "upgrader/httpclient/RequestFile.h"
#include "upgrader/httpclient/RequestRegistry.h"
#include "upgrader/httpclient/RequestThread.h"
#include "upgrader/httpclient/ResponseHandler.h"
#include "upgrader/httpclient/ResponseHeaderCallback.h"
#include "upgrader/httpclient/SpeedLimiter.h"
#include "upgrader/httpclient/StringToInt64.h"

namespace {

// libcurl takes a return value other than the number of bytes it passed as a write error and ends
// the transfer.
constexpr std::size_t kAbort = static_cast<std::size_t>(-1);
// The body of a failed reply to a ranged request is kept in memory up to this.
constexpr std::size_t kErrorBodyLimit = 64 * 1024;

// The callback pointer carries a request id, not an address, so a callback for a worker that is
// gone finds nothing in the registry instead of a dead object.
std::uint64_t DataId(void* data) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data)); }

// A "content-length" that is no number (chunked replies, HTTP/2) is unknown.
std::int64_t LengthOf(const std::string& text) {
  try {
    return StringToInt64(text);
  } catch (const std::invalid_argument&) {
    // Zero stands for an unknown length, which makes GetContentLength ask again.
    return 0;
  }
}

// Cuts the open working file back to `size` bytes.
bool CutFile(RequestFile& file, std::int64_t size) {
  if (file.GetFile() == nullptr) return false;
  // Bytes left in the stream buffer would otherwise reach the file after the cut.
  std::fflush(file.GetFile());
  // A stream not opened for appending writes on where it stood.
  return _chsize_s(_fileno(file.GetFile()), size) == 0 && std::fseek(file.GetFile(), size, SEEK_SET) == 0;
}

}  // namespace

bool RequestThread::PrepareUploadFile() {
  HttpHead& request = *m_request;
  request.useHttp2 = false;
  auto file = std::make_shared<RequestFile>(false, std::string(), false);
  file->SetTargetPath(request.uploadFile);
  if (!file->Open()) {
    ReportPrepareFailure(RequestStatus::FilePrepareFailed, "HttpClient : File prepare failed : " + request.uploadFile);
    return false;
  }
  m_file = std::move(file);
  return true;
}

bool RequestThread::PrepareDownloadFile() {
  HttpHead& request = *m_request;
  // Opening a fresh download deletes the old working file, so a worker already cancelled stops
  // before that.
  if (m_cancelled.load() && !request.resume) return false;
  bool resumable = request.resume;
  std::int64_t start = 0, end = 0;
  const std::shared_ptr<RangeController>& range = request.rangeController;
  if (range) {
    // For a range the start decides, not request.resume: one from 0 makes the file anew, one from
    // 4096 appends to it. A file shared through the range keeps the mode it was made with.
    resumable = range->start != 0;
    start = static_cast<std::int64_t>(range->start);
    end = static_cast<std::int64_t>(range->end);
  }
  std::shared_ptr<RequestFile> file =
      range && range->file ? range->file : std::make_shared<RequestFile>(true, request.tempFileName, resumable);
  file->SetTargetPath(request.downloadFile);
  file->rangeStart = start;
  file->rangeEnd = end;
  // A managed request with a header hook may go on without an open file; OnWriteFile aborts if
  // data arrives while there is still no stream.
  if (!file->Open() && !(m_managed && request.headerCallback)) {
    const std::string text = "HttpClient : File prepare failed : " + request.downloadFile;
    {
      std::lock_guard<std::mutex> guard(m_textLock);
      m_errorText = text;
    }
    if (m_handler) m_handler->Log(text);
    return false;
  }
  m_file = std::move(file);
  return true;
}

// Sets the byte range to ask for from what the working file already holds, and installs the
// worker's own header hook when neither the caller's hook nor a range is present. False means the
// range is already covered by the file.
bool RequestThread::SelectRange(CURL* handle, const std::shared_ptr<HttpHead>& request) {
  if (!m_file || m_file->workingPath.empty()) return true;
  const std::shared_ptr<RangeController> range = request->rangeController;
  bool ranged = false;
  if (request->resume) {
    m_resumeOffset = GetFileSize(m_file->workingPath);
    if (range) {
      // With the range 0-1023, a file of 1024 bytes leaves nothing to ask for, while one of 1023
      // bytes goes on.
      if (static_cast<std::int64_t>(range->end) < m_resumeOffset) return false;
      // The whole range is asked for again, not its missing tail, because OnWriteFile checks it as
      // one complete buffer. libcurl copies the option string, so the local may go out of scope.
      const std::string text = std::to_string(range->start) + "-" + std::to_string(range->end);
      curl_easy_setopt(handle, CURLOPT_RANGE, text.c_str());
      ranged = true;
    } else if (m_resumeOffset > 0 && m_contentLength > 0) {
      const std::string text = std::to_string(m_resumeOffset) + "-" + std::to_string(m_contentLength);
      curl_easy_setopt(handle, CURLOPT_RANGE, text.c_str());
      ranged = true;
    }
  }
  if (!request->headerCallback && !range) {
    if (m_resumeOffset > 0) {
      // Replaces a bounded range set above with an open one: 1000 bytes on disk ask for "1000-".
      const std::string text = std::to_string(m_resumeOffset) + "-";
      curl_easy_setopt(handle, CURLOPT_RANGE, text.c_str());
    }
    // The worker holds the request and the request holds the callback, so a strong reference here
    // would form a cycle that keeps the worker alive.
    std::weak_ptr<RequestThread> self = weak_from_this();
    auto callback = std::make_shared<ResponseHeaderCallback>(
        [self](const std::shared_ptr<ResponseHeaderCallback>& callback) {
          if (std::shared_ptr<RequestThread> worker = self.lock()) {
            worker->OnHeadersComplete(callback);
          } else {
            // With the worker gone, this takes the place of the Resume call that ends
            // OnHeadersComplete.
            callback->Resume(false);
          }
        },
        false);
    {
      std::lock_guard<std::mutex> guard(m_callbackLock);
      request->headerCallback = std::move(callback);
    }
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &RequestThread::OnHeaderLine);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, reinterpret_cast<void*>(static_cast<std::uintptr_t>(m_id)));
  } else if (!ranged && m_resumeOffset > 0) {
    // The caller's header hook and no known length: the file is appended
    // to, so the reply must continue it.
    const std::string text = std::to_string(m_resumeOffset) + "-";
    curl_easy_setopt(handle, CURLOPT_RANGE, text.c_str());
  }
  return true;
}

void RequestThread::OnHeadersComplete(const std::shared_ptr<ResponseHeaderCallback>& callback) {
  std::string length;
  GetResponseHeader("content-length", length);
  m_contentLength = LengthOf(length);
  callback->Resume(false);
}

std::int64_t RequestThread::GetContentLength() {
  // Zero means not known yet, so the header hook is asked on each call until it yields a length,
  // which is then kept.
  if (m_contentLength == 0 && m_request && m_request->headerCallback) {
    std::string length;
    m_request->headerCallback->GetHeader("content-length", length);
    m_contentLength = LengthOf(length);
  }
  return m_contentLength;
}

// Decides whether a resumed download was in fact complete. With offset and content length both
// 5000 and a file of 5300 bytes, the extra 300 are cut off and the answer is true.
bool RequestThread::IsCompleteAtResumeOffset() {
  if (m_resumeOffset <= 0 || !m_file || GetContentLength() != m_resumeOffset) return false;
  // The 416's own body went into the file after the resumed bytes (a
  // range keeps it in memory, and its file may hold other ranges).
  if (!m_request->rangeController && m_file->GetWorkingFileSize() > m_resumeOffset &&
      !CutFile(*m_file, m_resumeOffset)) {
    return false;
  }
  return m_file->GetWorkingFileSize() == m_resumeOffset;
}

long RequestThread::ResponseCode() const {
  long http = 0;
  CURL* handle = m_handle.load();
  // Zero, for no handle or no answer, is outside 200 to 299, so OnWriteFile treats such data as an
  // error reply.
  if (handle == nullptr || curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &http) != CURLE_OK) return 0;
  return http;
}

std::size_t RequestThread::OnWriteFile(char* data, std::size_t size, std::size_t count, void* id) {
  if (DataId(id) == 0) return 0;
  // The shared pointer keeps the worker alive until the callback returns.
  std::shared_ptr<RequestThread> worker = RequestRegistry::Find(DataId(id));
  if (!worker || !worker->m_file || worker->m_cancelled.load() || !worker->m_request || worker->m_request->stopOnData ||
      worker->m_file->GetFile() == nullptr) {
    return kAbort;
  }
  const std::size_t n = size * count;
  // Charged before the status is looked at, so error replies count against the speed limit too.
  SpeedLimiter::Instance().Consume(n);
  FILE* stream = worker->m_file->GetFile();
  if (const std::shared_ptr<RangeController> range = worker->m_request->rangeController) {
    const long http = worker->ResponseCode();
    if (http < 200 || http > 299) {
      // An error reply is no part of the range: its text stays in memory.
      const std::size_t room = kErrorBodyLimit - std::min(kErrorBodyLimit, worker->m_body.size());
      worker->m_body.append(data, std::min(room, n));
      // Reports the full chunk even when part was dropped, so that libcurl reads the reply to its
      // end.
      return n;
    }
    const std::uint64_t length = range->end - range->start + 1;
    // Needed when SetRange widened the range or the constructor found it too large to reserve.
    if (range->buffer.capacity() < length) range->buffer.reserve(2 * length);
    range->buffer.append(data, n);
    // Nothing reaches the file until the buffer holds the exact range length, so a reply that
    // breaks off leaves the file untouched.
    if (range->buffer.size() == length) {
      // A missing validator counts as a refusal. The failed flag also makes PrepareRetry give up
      // on this range.
      if (!range->validator || !range->validator(worker->m_file, range)) {
        range->SetFailed(true);
        return kAbort;
      }
      // The validator may have emptied the buffer; then nothing is written here and accepted keeps
      // its value, which CheckDownloadSize compares with the range length.
      if (!range->buffer.empty()) {
        if (std::fwrite(range->buffer.data(), 1, range->buffer.size(), stream) != range->buffer.size()) return kAbort;
        range->accepted = range->buffer.size();
      }
    }
    std::fflush(stream);
    return n;
  }
  // libcurl passes a size of 1, so the item count equals the bytes written, and a short write ends
  // the transfer.
  const std::size_t written = std::fwrite(data, size, count, stream);
  // Sizes are later read by path, which would miss bytes still in the stream buffer.
  std::fflush(stream);
  return written;
}

std::size_t RequestThread::OnReadFile(char* buffer, std::size_t size, std::size_t count, void* id) {
  if (DataId(id) == 0) return 0;
  std::shared_ptr<RequestThread> worker = RequestRegistry::Find(DataId(id));
  if (!worker || worker->m_cancelled.load() || !worker->m_file || worker->m_file->GetFile() == nullptr) {
    return CURL_READFUNC_ABORT;
  }
  // A count of 0 at the end of the file tells libcurl that the upload is complete.
  return std::fread(buffer, size, count, worker->m_file->GetFile());
}

// Brings the file and the requested range into a state from which the next attempt can start;
// false means this worker must not try again.
bool RequestThread::PrepareRetry(CURL* handle) {
  if (!m_file || m_file->workingPath.empty()) return true;
  const std::shared_ptr<RangeController> range = m_request->rangeController;
  if (range && range->failed) return false;  // bytes that failed their check are not asked again here
  if (!m_request->resume) {
    // A fresh download starts over: the failed attempt's bytes go.
    if (range) range->buffer.clear();
    // Cuts only back to the range start: with a start of 4096 and 6000 bytes on disk, the first
    // 4096 stay.
    if (GetFileSize(m_file->workingPath) > m_file->rangeStart && !CutFile(*m_file, m_file->rangeStart)) return false;
    return true;
  }
  if (range) return false;  // the range's owner retries it
  // Flushes an open file or reopens a closed one, so the size read next is the real one.
  if (!m_file->Open()) return false;
  // Read anew because the failed attempt may have added bytes: an offset of 3000 can now be 4500,
  // and CheckDownloadSize reckons with it too.
  m_resumeOffset = GetFileSize(m_file->workingPath);
  if (m_resumeOffset > 0) {
    const std::string text = std::to_string(m_resumeOffset) + "-";
    curl_easy_setopt(handle, CURLOPT_RANGE, text.c_str());
  }
  return true;
}

// Compares what the file gained with what the reply announced; on a mismatch the message carries
// the figures.
bool RequestThread::CheckDownloadSize(CURL* handle, std::string& message) {
  if (!m_file) {
    message = "No file handler for download size check.";
    return false;
  }
  const std::int64_t fileSize = m_file->GetWorkingFileSize();
  curl_off_t remain = -1, received = 0;
  // The length of this reply alone, not of the whole file; -1 when the server gave none.
  if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &remain) != CURLE_OK) remain = -1;
  if (curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &received) != CURLE_OK) received = 0;
  if (const std::shared_ptr<RangeController> range = m_request->rangeController) {
    // The validator must have accepted the whole range.
    if (!range->failed && range->accepted == range->end - range->start + 1) return true;
  } else {
    // Without an announced length, growth past the resume offset is all that can be checked.
    if (remain < 0 && m_resumeOffset < fileSize) return true;
    // Offset 3000 and a reply of 7000 need a file of 10000 bytes and 7000 received.
    if (m_resumeOffset + remain == fileSize && received == remain) return true;
  }
  message = FormatString("File is not downloaded: remain size[%d], received size[%d], file size[%lld], offset[%lld]",
                         static_cast<int>(remain), static_cast<int>(received), static_cast<long long>(fileSize),
                         static_cast<long long>(m_resumeOffset));
  return false;
}
