// The response handlers of the package requests: the end of a request goes
// to a success or a failure callback, download percentages to the package's
// share of the whole download.
#pragma once

#include <Poco/Dynamic/Var.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "upgrader/httpclient/ResponseHandler.h"

class IUpdateProgress;

class DownloadHandler : public IResponseHandler {
 public:
  using SuccessCallback = std::function<void(const Poco::Dynamic::Var&)>;
  using FailureCallback = std::function<void(std::int32_t, const std::string&)>;
  using PercentCallback = std::function<void(std::int32_t)>;

  DownloadHandler(SuccessCallback success, FailureCallback failure, PercentCallback percent = nullptr);
  ~DownloadHandler() override;

  void Log(const std::string& text) override;
  // Status 6: the success callback with the body read as JSON (an empty or
  // unreadable body gives an empty value); else the failure callback.
  void OnResponse(RequestStatus status, const std::string& body) override;
  void OnProgress(unsigned value, int kind) override;
  // A cancel (8) ends here; any other status goes to the failure callback
  // with an empty text.
  void OnError(RequestStatus status, const std::string& body) override;
  void OnDownloadProgress(unsigned) override {}

  bool Completed() const { return m_completed.load(); }

 private:
  SuccessCallback m_success;
  FailureCallback m_failure;
  PercentCallback m_percent;
  std::atomic<bool> m_completed{false};
};

class DownloadUpgradeFileHandler : public DownloadHandler {
 public:
  DownloadUpgradeFileHandler(IUpdateProgress* progress, SuccessCallback success, FailureCallback failure);

  // The request's percentage as a share of the whole package while the
  // request covers only part of it.
  void OnDownloadProgress(unsigned percent) override;

 private:
  IUpdateProgress* m_progress;
};

// The package percentage of a request at `percent` that covers rangeSize of
// totalSize bytes after downloadedSize bytes.
std::int32_t PackagePercent(std::int64_t downloadedSize, std::int64_t rangeSize, std::int64_t totalSize,
                            std::int64_t percent);
