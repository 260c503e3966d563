// The progress pipe "\\.\pipe\HeraldUpgraderPipe_<brand>" and the two phase
// flags the entry waits on. The update engine reports through its
// IUpdateProgress side, the HTTP client the transfer rate through its
// IDownloadNotifier side; a broken or stuck pipe ends both phases.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "Platform/Win32/Types.h"
#include "upgrader/engine/UpdateProgress.h"
#include "upgrader/httpclient/ResponseHandler.h"

class ProgressHandler : public IUpdateProgress, public IDownloadNotifier {
 public:
  // Creates the pipe; when that fails both phases count as ended.
  ProgressHandler();
  ~ProgressHandler() override;  // closes the pipe
  ProgressHandler(const ProgressHandler&) = delete;
  ProgressHandler& operator=(const ProgressHandler&) = delete;

  // Waits at most 3000 ms for the client; the pipe is dropped otherwise.
  void ConnectPipe();

  void OnDownloadProgress(std::int32_t percent) override;
  void OnDownloadFinished(std::int32_t code) override;
  void OnInstallProgress(std::int32_t percent) override;
  void OnInstallFinished(std::int32_t code) override;
  // Keeps the rate in KB/s for the next record; sends nothing.
  void OnDownloadSpeed(int percentage, double bytesPerSecond) override;

  void SendProgress();
  void SetFinished(bool download, bool install);
  // Until the download phase or the install phase has ended.
  void WaitDownloadFinished();
  // Until the install phase has ended.
  void WaitInstallFinished();
  bool DownloadFinished() const { return m_downloadFinished.load(); }
  bool InstallFinished() const { return m_installFinished.load(); }

 private:
  std::atomic<bool> m_downloadFinished{false};
  std::atomic<bool> m_installFinished{false};
  std::atomic<std::int32_t> m_download{0};
  std::atomic<std::int32_t> m_install{0};
  std::atomic<std::int32_t> m_rate{0};
  std::atomic<std::int32_t> m_downloadDone{0};
  HANDLE m_pipe;
  std::mutex m_lock;
  std::condition_variable m_wake;
};
