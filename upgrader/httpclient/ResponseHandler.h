// The interfaces through which a request reports back: the log operation,
// the response handler with its waiting handlers (decorators), the progress
// indicator the transfer tells, and the download-speed notifier.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "upgrader/httpclient/RequestStatus.h"

class HttpHead;
class RequestThread;
class IResponseHandler;

class ILogHelper {
 public:
  virtual ~ILogHelper() = default;
  virtual void Log(const std::string& text) = 0;
};

class IRequestProgressIndicator {
 public:
  virtual ~IRequestProgressIndicator() = default;
  virtual void OnRequestFinished(const std::shared_ptr<RequestThread>& request) = 0;
  virtual void OnRequestProgress(const std::shared_ptr<RequestThread>& request) = 0;
};

class IAuthFailHandler {
 public:
  virtual ~IAuthFailHandler() = default;
  virtual void OnAuthFail() {}
};

class IDownloadNotifier {
 public:
  virtual ~IDownloadNotifier() = default;
  virtual void OnDownloadSpeed(int percentage, double bytesPerSecond) = 0;
};

// The handlers that wait for this handler's result. A handler that supports
// them calls NotifyResponse, NotifyError and NotifyProgress at the start of
// its own operations; the base class never does.
class IDecorateHandler {
 public:
  virtual ~IDecorateHandler() = default;

  // While this handler has not passed a result on, the waiting handler is
  // listed (and gets the descriptor when it has none); afterwards it gets
  // the stored result at once, on the calling thread.
  void AddDecorator(const std::shared_ptr<IResponseHandler>& waiting, const std::shared_ptr<HttpHead>& head);
  void NotifyResponse(RequestStatus status, const std::string& text);
  void NotifyError(RequestStatus status, const std::string& text);
  void NotifyProgress(unsigned value, int kind);
  // Puts copies of the source's waiting handlers in front of this list.
  void CopyDecoratorsFrom(const std::shared_ptr<IResponseHandler>& source);

  bool IsInFlight() const { return m_inFlight.load(); }

 private:
  std::list<std::shared_ptr<IResponseHandler>> m_decorators;
  std::recursive_mutex m_decoratorLock;
  std::atomic<bool> m_inFlight{true};
  std::atomic<int> m_lastStatus{0};
  std::string m_lastText;
};

class IResponseHandler : public ILogHelper, public IDecorateHandler, public IAuthFailHandler {
 public:
  // Keeps its own copy of the descriptor; null keeps none.
  explicit IResponseHandler(const HttpHead* head = nullptr);
  ~IResponseHandler() override;

  void Log(const std::string&) override {}
  virtual void OnResponse(RequestStatus, const std::string&) {}
  // Kind 1: download progress, 2: upload progress, others nothing.
  virtual void OnProgress(unsigned value, int kind);
  virtual void OnError(RequestStatus, const std::string&) {}
  virtual void OnDownloadProgress(unsigned) {}
  virtual void OnUploadProgress(unsigned) {}

  std::shared_ptr<HttpHead> head;
  std::weak_ptr<RequestThread> request;  // set by the client before the request can start
};
