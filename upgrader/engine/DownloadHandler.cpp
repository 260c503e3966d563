/*
 * Turns the events of one package request into callbacks. OnResponse and OnError decide how the
 * request ends, while OnProgress passes percentages on to the percent callback and to the virtual
 * OnDownloadProgress. DownloadUpgradeFileHandler overrides that last step, using PackagePercent to
 * turn the request's own percentage into one of the whole package.
 */
#include "upgrader/engine/DownloadHandler.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

#include "upgrader/engine/UpdateProgress.h"

DownloadHandler::DownloadHandler(SuccessCallback success, FailureCallback failure, PercentCallback percent)
    : m_success(std::move(success)), m_failure(std::move(failure)), m_percent(std::move(percent)) {}

DownloadHandler::~DownloadHandler() {
  m_success = nullptr;
  m_failure = nullptr;
  m_percent = nullptr;
}

void DownloadHandler::Log(const std::string&) {}

void DownloadHandler::OnResponse(RequestStatus status, const std::string& body) {
  NotifyResponse(status, body);
  if (status == RequestStatus::Succeeded) {
    Poco::Dynamic::Var value;
    if (!body.empty()) {
      try {
        value = Poco::JSON::Parser().parse(body);
      } catch (const Poco::Exception&) {
        value.clear();  // a package body went to its file; text here is no document
      }
    }
    // Set before the callback runs, so Completed() already answers true inside it.
    m_completed.store(true);
    if (m_success) m_success(value);
    return;
  }
  if (m_failure) m_failure(static_cast<std::int32_t>(status), body);
}

void DownloadHandler::OnProgress(unsigned value, int kind) {
  NotifyProgress(value, kind);
  // Percentages of another kind reach NotifyProgress alone.
  if (kind != 1) return;
  if (m_percent) m_percent(static_cast<std::int32_t>(value));
  OnDownloadProgress(value);
}

void DownloadHandler::OnError(RequestStatus status, const std::string& body) {
  NotifyError(status, body);
  // A cancel has been passed to NotifyError by now, but it is not a failure, so the failure
  // callback stays silent.
  if (status == RequestStatus::Cancelled) return;
  if (m_failure) m_failure(static_cast<std::int32_t>(status), std::string());
}

DownloadUpgradeFileHandler::DownloadUpgradeFileHandler(IUpdateProgress* progress, SuccessCallback success,
                                                       FailureCallback failure)
    : DownloadHandler(std::move(success), std::move(failure)), m_progress(progress) {}

std::int32_t PackagePercent(std::int64_t downloadedSize, std::int64_t rangeSize, std::int64_t totalSize,
                            std::int64_t percent) {
  // A resumed request counts from 0 again, so the bytes already there are added: with 600 of 1000
  // bytes present and 400 requested, 50 percent gives (600 + 200) * 100 / 1000 = 80. A request for
  // the whole package keeps its own percentage.
  if (rangeSize < totalSize && totalSize > 0) {
    return static_cast<std::int32_t>((downloadedSize + rangeSize * percent / 100) * 100 / totalSize);
  }
  return static_cast<std::int32_t>(percent);
}

void DownloadUpgradeFileHandler::OnDownloadProgress(unsigned percent) {
  if (!m_progress) return;
  m_progress->OnDownloadProgress(
      PackagePercent(m_progress->downloadedSize, m_progress->rangeSize, m_progress->totalSize, percent));
}
