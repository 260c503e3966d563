// One request of the HTTP client over one pooled libcurl easy handle: the
// preparation, the header list and options, the callbacks that move bytes,
// the attempt loop with retries, the mapping of the outcome to a status and
// the timing log. libcurl's callbacks get only the request id and find the
// worker through the registry.
#pragma once

#include <Poco/Runnable.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "upgrader/httpclient/RequestStatus.h"

typedef void CURL;
struct curl_slist;

class HttpConnection;
class HttpConnectionManager;
class HttpHead;
class IRequestProgressIndicator;
class IResponseHandler;
class RequestFile;
class ResponseHeaderCallback;

class RequestThread : public Poco::Runnable, public std::enable_shared_from_this<RequestThread> {
 public:
  static std::shared_ptr<RequestThread> Create(std::shared_ptr<HttpConnectionManager> manager,
                                               std::shared_ptr<HttpHead> request,
                                               std::shared_ptr<IResponseHandler> handler,
                                               IRequestProgressIndicator* indicator, int progressMode, bool managed);
  RequestThread(std::shared_ptr<HttpConnectionManager> manager, std::shared_ptr<HttpHead> request,
                std::shared_ptr<IResponseHandler> handler, IRequestProgressIndicator* indicator, int progressMode,
                bool managed);
  ~RequestThread() override;
  RequestThread(const RequestThread&) = delete;
  RequestThread& operator=(const RequestThread&) = delete;

  // Prepare, then the attempts; a failed preparation ends Cancelled or
  // PrepareFailed and tells the indicator.
  void run() override;
  // Any thread: the running transfer ends at its next callback, Cancelled.
  virtual void Cancel();
  virtual bool IsUrgent() const;
  virtual bool IsBackground() const;
  virtual void SetDispatcherDelivery(bool on) { m_dispatcherDelivery = on; }
  virtual bool IsDispatcherDelivery() const { return m_dispatcherDelivery.load(); }

  bool Prepare();
  bool ApplyOptions(CURL* handle, const std::shared_ptr<HttpHead>& request, bool withRead, bool withWrite,
                    int progressMode, bool applyTimeouts);
  void SetTimeouts(CURL* handle, std::int32_t total, std::int32_t connect);
  void Execute();
  void CheckResult(int code);
  std::int64_t LogTiming(CURL* handle, bool notFirst);
  std::string FormatResponseHeaders() const;

  std::string GetEffectiveUrl();
  void GetResponseHeader(const std::string& name, std::string& value) const;
  void StoreResponseHeader(const std::string& name, const std::string& value);
  bool AppendBody(const char* data, std::size_t length);
  void ReportProgress(int percent);
  bool IsExternalHost(const std::shared_ptr<HttpHead>& request) const;
  bool UseExclusiveConnection() const;
  static std::int64_t GetFileSize(const std::string& path);

  // File transfers: the download or upload file of Prepare, the byte range
  // asked for, the retry of a partial download and the size check.
  bool PrepareDownloadFile();
  bool PrepareUploadFile();
  bool SelectRange(CURL* handle, const std::shared_ptr<HttpHead>& request);
  // Before a retry: false forbids it.
  bool PrepareRetry(CURL* handle);
  // Whether the working file holds the whole download; *message on failure.
  bool CheckDownloadSize(CURL* handle, std::string& message);
  // After a 416 on a resumed download: whether the announced length equals
  // the resume offset and the working file, without the reply's own body,
  // holds exactly that many bytes.
  bool IsCompleteAtResumeOffset();
  // The announced length of the reply (0: unknown).
  std::int64_t GetContentLength();
  void OnHeadersComplete(const std::shared_ptr<ResponseHeaderCallback>& callback);
  const std::shared_ptr<RequestFile>& GetFile() const { return m_file; }
  std::int64_t GetResumeOffset() const { return m_resumeOffset; }
  // The attempt's time in the descriptor and in the handler's copy.
  void StampAttempt();
  // The latest attempt's time for other threads (seconds since 1970; 0
  // before the first attempt).
  std::int64_t GetAttemptTime() const { return m_attemptTime.load(); }

  // libcurl callbacks; user data is the request id.
  static std::size_t OnWriteMemory(char* data, std::size_t size, std::size_t count, void* id);
  static std::size_t OnWriteFile(char* data, std::size_t size, std::size_t count, void* id);
  static std::size_t OnReadFile(char* buffer, std::size_t size, std::size_t count, void* id);
  static int OnTransferInfo(void* id, std::int64_t downloadTotal, std::int64_t downloadNow, std::int64_t uploadTotal,
                            std::int64_t uploadNow);
  static std::size_t OnHeaderLine(char* data, std::size_t size, std::size_t count, void* id);

  std::uint64_t GetId() const { return m_id; }
  // The easy handle of the connection held between Prepare and CheckResult.
  CURL* GetHandle() const { return m_handle.load(); }
  RequestStatus GetStatus() const { return m_status.load(); }
  void SetStatus(RequestStatus status) { m_status.store(status); }
  bool IsCancelled() const { return m_cancelled.load(); }
  bool IsManaged() const { return m_managed; }
  const std::shared_ptr<HttpHead>& GetRequest() const { return m_request; }
  const std::shared_ptr<IResponseHandler>& GetHandler() const { return m_handler; }
  IRequestProgressIndicator* GetIndicator() const { return m_indicator; }
  std::string GetResponseText() const;
  std::string GetErrorText() const;
  std::string GetServerAddress() const;
  int GetProgressMode() const { return m_progressMode; }
  int GetLastPercentage() const { return m_lastPercentage.load(); }
  double GetSpeed() const { return m_speed.load(); }
  // Whether the request's end was already reported to its handler (a
  // failed preparation reports through OnError).
  bool IsEndReported() const { return m_endReported.load(); }

 protected:
  // Runs one attempt, following redirects itself: a redirect that leaves
  // the request's origin carries none of the client's own headers and no
  // cookie, and only https targets are followed.
  int PerformFollowing(CURL* handle);
  void ReportPrepareFailure(RequestStatus status, const std::string& text);
  // The reply's status once its headers are in (0 before).
  long ResponseCode() const;
  // The result mapping of a finished file transfer.
  void CheckFileResult(CURL* handle, int code, long http, RequestStatus& status, std::string& message,
                       std::string& responseText);

 private:
  // The header list for the URL: all entries, or only Host and User-Agent.
  curl_slist* BuildHeaderList(const std::shared_ptr<HttpHead>& request, bool ownHeaders, const std::string& hostKey);

  std::shared_ptr<HttpConnectionManager> m_connectionManager;
  const bool m_managed;
  std::shared_ptr<HttpConnection> m_connection;
  std::shared_ptr<RequestFile> m_file;
  std::atomic<CURL*> m_handle{nullptr};  // the connection's handle while it is held
  std::atomic<bool> m_dispatcherDelivery{true};
  IRequestProgressIndicator* const m_indicator;
  std::string m_body;
  std::weak_ptr<RequestThread> m_finishing;
  std::shared_ptr<HttpHead> m_request;
  std::atomic<RequestStatus> m_status{RequestStatus::Created};
  const int m_progressMode;
  std::atomic<int> m_lastPercentage{0};
  std::atomic<double> m_speed{0};
  std::int64_t m_resumeOffset = 0;
  std::int64_t m_contentLength = 0;
  std::shared_ptr<IResponseHandler> m_handler;
  mutable std::mutex m_textLock;  // guards the three texts below, read from other threads
  std::string m_responseText;
  std::string m_errorText;
  std::string m_serverAddress;
  std::atomic<bool> m_cancelled{false};
  std::atomic<bool> m_endReported{false};
  std::atomic<std::int64_t> m_attemptTime{0};
  const std::uint64_t m_id;
  mutable std::mutex m_headerLock;
  // Guards m_request->headerCallback: set by this thread, read by Cancel.
  std::mutex m_callbackLock;
  std::map<std::string, std::string> m_responseHeaders;
  curl_slist* m_headerList = nullptr;
  curl_slist* m_foreignHeaderList = nullptr;  // for redirects that leave the origin
  std::string m_effectiveUrl;
  bool m_ownHeaders = false;  // the list carries the client's own entries
};
