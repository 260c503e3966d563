/*
 * Publishes download and install progress over a pipe and lets other threads wait for either phase
 * to end. The callbacks store their value in atomics, and SendProgress packs the current values
 * into one record. SetFinished raises the phase flags and wakes the waiters; the flags are not
 * lowered again.
 */
#include "upgrader/engine/ProgressHandler.h"

#include <cstdio>

#include "Platform/Win32/Handle.h"
#include "upgrader/UpgradeConfig.h"
#include "upgrader/engine/Log.h"
#include "Platform/Herald/ProgressRecord.h"
#include "upgrader/engine/UpgraderPipe.h"

ProgressHandler::ProgressHandler() : m_pipe(CreateUpgraderPipe(u"HeraldUpgraderPipe_", UpgradeConfig::Instance().brand)) {
  if (m_pipe == INVALID_HANDLE_VALUE) {
    LogError("Failed to create pipe.");
    // Without a pipe both phases count as ended, so later waits return at once.
    SetFinished(true, true);
  }
}

ProgressHandler::~ProgressHandler() {
  if (m_pipe != INVALID_HANDLE_VALUE) CloseHandle(m_pipe);
}

void ProgressHandler::ConnectPipe() {
  ConnectUpgraderPipe(m_pipe, {nullptr, nullptr, "Progress pipe connection timed out.", "Failed to connect pipe. Error: "});
}

void ProgressHandler::SendProgress() {
  if (m_pipe == INVALID_HANDLE_VALUE) return;
  ProgressRecord record;
  record.download = m_download.load();
  record.install = m_install.load();
  record.rateKBps = static_cast<double>(m_rate.load());
  record.downloadDone = m_downloadDone.load();
  const ProgressRecordBytes bytes = EncodeProgressRecord(record);
  DWORD error = 0;
  switch (WriteUpgraderPipe(m_pipe, bytes.data(), bytes.size(), error)) {
    case PipeWriteResult::Written:
    case PipeWriteResult::NotConnected:
      break;
    case PipeWriteResult::NoEvent:
      std::fputs("Failed to create event.\n", stderr);
      CloseHandle(m_pipe);
      // Marks the handle as gone: later sends return early and the destructor does not close it
      // twice.
      m_pipe = INVALID_HANDLE_VALUE;
      SetFinished(true, true);
      break;
    case PipeWriteResult::TimedOut:
      std::puts("Write operation timed out.");
      std::fflush(stdout);
      SetFinished(true, true);
      break;
    case PipeWriteResult::Broken:
      std::fputs("The other end of the pipe has been closed.\n", stderr);
      SetFinished(true, true);
      break;
    case PipeWriteResult::Failed:
      std::fprintf(stderr, "Write failed with error: %lu\n", static_cast<unsigned long>(error));
      break;
  }
}

void ProgressHandler::OnDownloadProgress(std::int32_t percent) {
  m_download.exchange(percent);
  m_downloadDone.exchange(0);
  SendProgress();
}

// A code other than 0 replaces the percentage in the record and ends the install phase too. Code 0
// sends 100 and leaves the install phase open unless the configured operation is 1.
void ProgressHandler::OnDownloadFinished(std::int32_t code) {
  m_downloadDone.exchange(1);
  bool installEnds = true;
  if (code != 0) {
    m_download.exchange(code);
  } else {
    m_download.exchange(100);
    installEnds = UpgradeConfig::Instance().operation == 1;
  }
  // Raised before the download flag, so whoever sees DownloadFinished already sees whether the
  // install phase is over.
  if (installEnds) SetFinished(false, true);
  SendProgress();
  SetFinished(true, false);
}

void ProgressHandler::OnInstallProgress(std::int32_t percent) {
  m_install.exchange(percent);
  SendProgress();
}

void ProgressHandler::OnInstallFinished(std::int32_t code) {
  m_install.exchange(code != 0 ? code : 100);
  SendProgress();
  SetFinished(false, true);
}

void ProgressHandler::OnDownloadSpeed(int, double bytesPerSecond) {
  double rate = bytesPerSecond / 1024.0;
  // Written as a negation so that NaN becomes 0 too. The cap below keeps the cast within int32;
  // 1536 bytes per second become 1.
  if (!(rate > 0)) rate = 0;
  if (rate > 2147483647.0) rate = 2147483647.0;
  m_rate.exchange(static_cast<std::int32_t>(rate));
}

void ProgressHandler::SetFinished(bool download, bool install) {
  {
    // The flags are atomic, yet the lock is needed: without it a waiter between its test and its
    // sleep could miss the wake-up.
    std::lock_guard<std::mutex> guard(m_lock);
    if (download) m_downloadFinished = true;
    if (install) m_installFinished = true;
  }
  m_wake.notify_all();
}

void ProgressHandler::WaitDownloadFinished() {
  std::unique_lock<std::mutex> guard(m_lock);
  // The install flag also releases this wait, as a broken pipe ends both phases.
  m_wake.wait(guard, [this] { return m_downloadFinished.load() || m_installFinished.load(); });
}

void ProgressHandler::WaitInstallFinished() {
  std::unique_lock<std::mutex> guard(m_lock);
  m_wake.wait(guard, [this] { return m_installFinished.load(); });
}
