/*
 * Passes one request's result on to the handlers that wait for it. AddDecorator lists a waiting
 * handler while the result is still out; NotifyResponse or NotifyError then stores status and
 * text, tells the listed handlers and empties the list. The recursive lock is held during these
 * calls, so a told handler may call back into this object on the same thread, while other threads
 * wait.
 */
#include "upgrader/httpclient/ResponseHandler.h"

#include <vector>

#include "upgrader/httpclient/HttpHead.h"

void IDecorateHandler::AddDecorator(const std::shared_ptr<IResponseHandler>& waiting,
                                    const std::shared_ptr<HttpHead>& head) {
  if (!waiting) return;
  std::lock_guard<std::recursive_mutex> guard(m_decoratorLock);
  // Checked under the lock that the Notify methods take, so a waiter is either listed before the
  // result goes out or finds it stored.
  if (m_inFlight.load()) {
    m_decorators.push_back(waiting);
    // A descriptor the waiter already has is kept.
    if (!waiting->head) waiting->head = head;
    return;
  }
  waiting->OnResponse(static_cast<RequestStatus>(m_lastStatus.load()), m_lastText);
}

void IDecorateHandler::NotifyResponse(RequestStatus status, const std::string& text) {
  std::lock_guard<std::recursive_mutex> guard(m_decoratorLock);
  m_inFlight = false;
  m_lastStatus = static_cast<int>(status);
  m_lastText = text;
  for (const auto& decorator : m_decorators) decorator->OnResponse(status, text);
  m_decorators.clear();
}

void IDecorateHandler::NotifyError(RequestStatus status, const std::string& text) {
  std::lock_guard<std::recursive_mutex> guard(m_decoratorLock);
  m_inFlight = false;
  m_lastStatus = static_cast<int>(status);
  m_lastText = text;
  for (const auto& decorator : m_decorators) decorator->OnError(status, text);
  m_decorators.clear();
}

void IDecorateHandler::NotifyProgress(unsigned value, int kind) {
  std::lock_guard<std::recursive_mutex> guard(m_decoratorLock);
  for (const auto& decorator : m_decorators) decorator->OnProgress(value, kind);
}

void IDecorateHandler::CopyDecoratorsFrom(const std::shared_ptr<IResponseHandler>& source) {
  if (!source) return;
  std::list<std::shared_ptr<IResponseHandler>> copies;
  {
    std::lock_guard<std::recursive_mutex> guard(source->m_decoratorLock);
    copies = source->m_decorators;
  }
  // The source's lock is released by now. The two locks are never held together, so two handlers
  // copying from each other can't deadlock here.
  std::lock_guard<std::recursive_mutex> guard(m_decoratorLock);
  m_decorators.splice(m_decorators.begin(), copies);
}

IResponseHandler::IResponseHandler(const HttpHead* descriptor) {
  if (descriptor != nullptr) head = std::make_shared<HttpHead>(*descriptor);
}

IResponseHandler::~IResponseHandler() = default;

void IResponseHandler::OnProgress(unsigned value, int kind) {
  if (kind == 1) {
    OnDownloadProgress(value);
  } else if (kind == 2) {
    OnUploadProgress(value);
  }
}
