/*
 * Runs an upgrader program as a child process to download and then install an update, and turns
 * what it writes on two named pipes into handler calls. Starting an update creates a Run with its
 * own copies of parameters and handlers and gives it a thread. That thread starts the program once
 * to download and, if the last progress record shows success, once more to install. Each start
 * hands over its parameters in a temporary JSON file. A stop sets a flag under the run's lock,
 * wakes the waits for pipes and ends the process; a new update first stops the one before.
 */
#include "Platform/Herald/RefitterKit.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Env/TempFolder.h"
#include "Platform/Herald/LogRecord.h"
#include "Platform/Herald/ProgressRecord.h"
#include "Platform/Pipe/Pipe.h"
#include "Platform/Process/CommandLine.h"
#include "Platform/Process/Process.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/Module.h"
#include "Platform/Win32/PathMap.h"

namespace NOTICE {
namespace {

using Clock = std::chrono::steady_clock;

// How long a started upgrader has to put up each of its pipes, and to end
// once it has closed them.
constexpr auto kPipeWait = std::chrono::seconds(20);
constexpr DWORD kEndWaitMs = 10000;
// The install-finished code of an install-only run that ended without
// reporting a result.
constexpr int kNoInstallResult = -1;

// Changes only a to z, so the bytes of multi-byte UTF-8 characters pass through untouched and the
// locale plays no part.
std::string UpperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// Looks beside the running executable: the cut keeps the last slash, so /opt/app/main gives
// /opt/app/Refitter. A path that fills the buffer may be cut short and counts as a failure, which
// yields the bare name.
std::string DefaultProgram() {
  WCHAR path[4096];
  const DWORD length = GetModuleFileNameW(nullptr, path, 4096);
  std::string native;
  if (length == 0 || length >= 4096 || Platform::ToNativePath(std::u16string(path, length), native) != ERROR_SUCCESS)
    return "Refitter";
  return native.substr(0, native.rfind('/') + 1) + "Refitter";
}

// Reads whole records of `size` bytes until the writer's end goes.
void ReadRecords(HANDLE pipe, std::size_t size, const std::function<void(const unsigned char*)>& onRecord) {
  // Holds the part of a record that a read left unfinished. With 24-byte records, a first read of
  // 60 bytes delivers two records and keeps 12 bytes for the next read; a partial record at the
  // very end is dropped.
  std::string bytes;
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) || got == 0) return;
    bytes.append(buffer, got);
    std::size_t used = 0;
    for (; bytes.size() - used >= size; used += size) onRecord(reinterpret_cast<const unsigned char*>(bytes.data() + used));
    bytes.erase(0, used);
  }
}

using ProcessHandle = std::shared_ptr<void>;

// The run and a concurrent Stop share the handle, and the last holder closes it, so Stop can still
// wait on a process that RunRefitter has already let go of.
ProcessHandle Hold(HANDLE process) {
  return ProcessHandle(process, [](HANDLE h) { CloseHandle(h); });
}

// SIGTERM, SIGKILL once the grace has passed; returns once the process has
// ended (or a bounded wait after SIGKILL has passed).
void EndProcess(HANDLE process, unsigned graceMs) {
  if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return;
  Platform::SignalProcess(process, SIGTERM);
  if (WaitForSingleObject(process, graceMs) == WAIT_OBJECT_0) return;
  TerminateProcess(process, 137);
  WaitForSingleObject(process, kEndWaitMs);
}

// One update: a download-only run, then an install-only run.
class Run {
 public:
  Run(NoticeUpdateParams params, NoticeInfo info, LogHandler log, ProgressHandler onProgress,
      DownloadCompletedHandler onDownloadCompleted, DownloadFailedHandler onDownloadFailed,
      InstallFinishedHandler onInstallFinished, RefitterKitOptions options)
      : m_params(std::move(params)),
        m_info(std::move(info)),
        m_log(std::move(log)),
        m_onProgress(std::move(onProgress)),
        m_onDownloadCompleted(std::move(onDownloadCompleted)),
        m_onDownloadFailed(std::move(onDownloadFailed)),
        m_onInstallFinished(std::move(onInstallFinished)),
        m_options(std::move(options)),
        m_stopFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Run() {
    if (m_stopFd >= 0) ::close(m_stopFd);
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  void Main();
  // Ends the upgrader (SIGTERM, SIGKILL after the grace) and starts nothing
  // more; no handler call begins once it has returned. Waits for no handler.
  void Stop();
  // False when the time runs out first. The flag is tested before any waiting, so a run that has
  // already ended gives true even with 0 milliseconds.
  bool WaitEnded(unsigned milliseconds) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_endedChanged.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return m_ended; });
  }
  bool Ended() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_ended;
  }

 private:
  // Tells a program that never ran from one that ran without sending a progress record: last is
  // empty in both cases, started only false in the first.
  struct Outcome {
    bool started = false;
    std::optional<ProgressRecord> last;  // the last progress record
  };

  // Whether a handler call may begin: none once a stop came.
  bool Begin() {
    // The lock is released before the handler runs, so a handler can itself call Stop, which takes
    // the same lock.
    std::lock_guard<std::mutex> guard(m_lock);
    return !m_stopped;
  }
  void Log(NOTICE_LOG_LEVEL level, const std::string& text) {
    if (m_log && Begin()) m_log(level, text);
  }
  std::optional<std::string> WriteParams(const char* operation);
  Outcome RunRefitter(const char* operation, bool reportProgress);
  HANDLE OpenWhenServed(const std::u16string& name, int processFd, Clock::time_point deadline);
  void ReadLog(HANDLE pipe);

  // The const members from here to m_stopFd are fixed at construction, so the run's threads and a
  // stopping thread read them without the lock.
  const NoticeUpdateParams m_params;
  const NoticeInfo m_info;
  const LogHandler m_log;
  const ProgressHandler m_onProgress;
  const DownloadCompletedHandler m_onDownloadCompleted;
  const DownloadFailedHandler m_onDownloadFailed;
  const InstallFinishedHandler m_onInstallFinished;
  const RefitterKitOptions m_options;
  const int m_stopFd;  // readable once a stop came

  std::mutex m_lock;
  bool m_stopped = false;       // guarded by m_lock
  bool m_ended = false;         // guarded by m_lock
  ProcessHandle m_process;      // guarded by m_lock: the upgrader running now
  std::string m_paramsFile;     // guarded by m_lock: native path, until the run has ended
  std::condition_variable m_endedChanged;
};

void Run::Stop() {
  ProcessHandle process;
  std::string paramsFile;
  {
    // Setting the flag and copying the handle in one locked step pairs with the locked start in
    // RunRefitter: either the start sees the flag and creates nothing, or the new process is seen
    // here. Ending it is left until the lock is released, because that can take the whole grace
    // period and Begin needs the lock meanwhile.
    std::lock_guard<std::mutex> guard(m_lock);
    m_stopped = true;
    process = m_process;
    paramsFile = m_paramsFile;
  }
  // The eventfd stays readable because nothing reads it back, so this one write wakes the current
  // poll and each later one.
  const std::uint64_t one = 1;
  if (m_stopFd >= 0 && ::write(m_stopFd, &one, sizeof one) < 0) {
  }
  if (process) EndProcess(process.get(), m_options.stopGraceMs);
  // An upgrader ended before it read its parameters leaves them.
  if (!paramsFile.empty()) ::unlink(paramsFile.c_str());
}

// Gives the path of a new JSON file for one start of the upgrader, or nothing when it could not be
// created or fully written; a partly written file is removed. The caller has to delete the file
// after use.
std::optional<std::string> Run::WriteParams(const char* operation) {
  auto folder = Platform::GetUserTempFolder();
  if (!folder) return std::nullopt;
  std::string path = *folder + "/herald-params-XXXXXX";
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return std::nullopt;
  nlohmann::json params = {{"brand", m_params.serviceId},
                           {"lang", m_params.language},
                           {"version", m_info.version.empty() ? m_params.version : m_info.version},
                           {"downloadinfourl", m_info.appMetaUrl},
                           {"downloadUrl", m_info.appUrl},
                           {"operation", operation}};
  // Yields a list holding one object, [{"metaUrl": ...}]; the key is absent when the notice has no
  // backup address.
  if (!m_info.backupUrl.empty())
    params["downloadinfobackupurl"] = nlohmann::json::array({{{"metaUrl", m_info.backupUrl}}});
  // Invalid UTF-8 in a parameter is replaced; the default handler would throw, and an exception
  // leaving the run's thread would end the whole program.
  const std::string text = params.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::size_t written = 0;
  while (written < text.size()) {
    // A write may take only part of the text, or be interrupted by a signal and tried again. Any
    // other failure leaves the loop early and shows up as a short count below.
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (written != text.size()) {
    ::unlink(path.c_str());
    return std::nullopt;
  }
  return path;
}

// Tries to open the pipe and, after each miss, sleeps until the socket's folder changes. Returns
// null once the deadline passes, the process ends, a stop comes or another error occurs. The
// caller closes the handle it gets.
HANDLE Run::OpenWhenServed(const std::u16string& name, int processFd, Clock::time_point deadline) {
  const std::string socket = Platform::PipeSocketPath(name, true);
  if (socket.empty()) return nullptr;
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return nullptr;
  // Watched before the first try, so that a pipe put up in between is seen.
  ::inotify_add_watch(watch, socket.substr(0, socket.rfind('/')).c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB);
  const std::u16string path = u"\\\\.\\pipe\\" + name;
  HANDLE pipe = nullptr;
  for (;;) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      pipe = h;
      break;
    }
    const DWORD error = GetLastError();
    // Only these two errors can pass with time: the pipe does not exist yet, or its instances are
    // all taken.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PIPE_BUSY) break;
    // Worked out afresh on each pass, so that changes to unrelated files in the folder do not
    // lengthen the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    // poll skips negative descriptors, so if the pidfd or eventfd could not be created, only that
    // wake-up is lost and the deadline still bounds the wait.
    pollfd fds[3] = {{watch, POLLIN, 0}, {processFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
    const int ready = ::poll(fds, 3, static_cast<int>(std::min<long long>(left, 60000)));
    if (ready < 0 && errno != EINTR) break;
    if ((fds[1].revents | fds[2].revents) != 0) break;  // the upgrader ended, or a stop came
    // Queued events have to be drained, or the watch would stay readable and the loop would spin.
    // The descriptor is non-blocking, so the read fails once the queue is empty.
    char events[4096];
    while (::read(watch, events, sizeof events) > 0) {
    }
  }
  ::close(watch);
  return pipe;
}

void Run::ReadLog(HANDLE pipe) {
  ReadRecords(pipe, kLogRecordSize, [this](const unsigned char* bytes) {
    const LogRecord record = DecodeLogRecord(bytes);
    // Every level other than error is passed on as info.
    Log(record.level == kLogLevelError ? NOTICE_LOG_ERROR : NOTICE_LOG_INFO, Platform::Utf16ToUtf8(record.text));
  });
}

// Carries one start of the upgrader from its parameters file to its end and returns the last
// progress record. It blocks the run's thread throughout, and by its return the log thread is
// joined and the parameters file removed.
Run::Outcome Run::RunRefitter(const char* operation, bool reportProgress) {
  Outcome outcome;
  const std::optional<std::string> paramsFile = WriteParams(operation);
  if (!paramsFile) {
    Log(NOTICE_LOG_ERROR, "update kit: the upgrader's parameters file could not be written");
    return outcome;
  }
  const std::string program = m_options.program.empty() ? DefaultProgram() : m_options.program;
  const std::u16string programPath = Platform::FromNativePath(program);
  std::u16string commandLine;
  Platform::AppendQuotedArgument(commandLine, programPath);
  commandLine += u' ';
  Platform::AppendQuotedArgument(commandLine, Platform::FromNativePath(*paramsFile));
  ProcessHandle process;
  DWORD startError = 0;
  {
    // Held across the start, so that a stop either prevents it or sees it.
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_stopped) {
      STARTUPINFOW startup{};
      startup.cb = sizeof startup;
      PROCESS_INFORMATION info{};
      if (CreateProcessW(programPath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                         &startup, &info)) {
        CloseHandle(info.hThread);
        process = Hold(info.hProcess);
        m_process = process;
        m_paramsFile = *paramsFile;
      } else {
        startError = GetLastError();
      }
    }
  }
  // startError is still 0 when a stop prevented the start, so that case logs nothing.
  if (!process) {
    ::unlink(paramsFile->c_str());
    if (startError != 0)
      Log(NOTICE_LOG_ERROR, "update kit: the upgrader " + program + " could not be started, error " +
                                std::to_string(startError));
    return outcome;
  }
  outcome.started = true;

  // A pidfd becomes readable when its process ends, which lets OpenWhenServed poll for that beside
  // the folder watch and the stop.
  const int processFd = static_cast<int>(::syscall(SYS_pidfd_open, GetProcessId(process.get()), 0));
  const std::u16string brand = Platform::Utf8ToUtf16(m_params.serviceId);
  // Both pipes share this deadline: if the log pipe takes 5 seconds to appear, 15 remain for the
  // progress pipe. Even with none left, the progress pipe is tried once.
  const auto deadline = Clock::now() + kPipeWait;
  HANDLE logPipe = OpenWhenServed(u"HeraldUpgraderLogPipe_" + brand, processFd, deadline);
  std::thread logReader;
  // Logs get their own thread so that an upgrader writing many of them does not block on a full
  // pipe while this thread reads progress.
  if (logPipe) logReader = std::thread([this, logPipe] { ReadLog(logPipe); });
  HANDLE progressPipe = OpenWhenServed(u"HeraldUpgraderPipe_" + brand, processFd, deadline);
  if (processFd >= 0) ::close(processFd);

  if (progressPipe) {
    ReadRecords(progressPipe, kProgressRecordSize, [&](const unsigned char* bytes) {
      const ProgressRecord record = DecodeProgressRecord(bytes);
      // Kept in both phases, whether or not progress is reported, because Main judges the outcome
      // by the last record alone.
      outcome.last = record;
      if (reportProgress && record.downloadDone == 0 && record.download >= 0 && record.download <= 100 &&
          m_onProgress && Begin())
        m_onProgress(static_cast<double>(record.download));
    });
    CloseHandle(progressPipe);
  } else {
    Log(NOTICE_LOG_ERROR, "update kit: the upgrader's progress pipe could not be opened");
  }
  // Its pipes are closed (or never came): the upgrader ends now, or is ended.
  if (WaitForSingleObject(process.get(), progressPipe ? kEndWaitMs : 0) != WAIT_OBJECT_0)
    EndProcess(process.get(), m_options.stopGraceMs);
  // The log reader returns when the writer's end goes, so the join follows the end of the process,
  // and the handle is closed only after the last read.
  if (logReader.joinable()) logReader.join();
  if (logPipe) CloseHandle(logPipe);
  ::unlink(paramsFile->c_str());
  // From here on a Stop finds no process to end and no file to remove, until an install start sets
  // both again.
  std::lock_guard<std::mutex> guard(m_lock);
  m_process.reset();
  m_paramsFile.clear();
  return outcome;
}

void Run::Main() {
  const std::string package = RefitterPackagePath(m_params.serviceId);
  const Outcome download = RunRefitter("download_only", true);
  // A last record of downloadDone 1, download 100 and install 0 counts as success. Download 100
  // with downloadDone still 0, a negative install code or no record at all counts as failure.
  const bool downloaded = download.last && download.last->downloadDone == 1 && download.last->download == 100 &&
                          download.last->install >= 0;
  if (downloaded) {
    if (m_onDownloadCompleted && Begin()) m_onDownloadCompleted(package);
  } else {
    if (download.started && download.last)
      Log(NOTICE_LOG_ERROR, "update kit: the download failed, code " +
                                std::to_string(download.last->download < 0 ? download.last->download
                                                                           : download.last->install));
    if (m_onDownloadFailed && Begin()) m_onDownloadFailed();
  }
  // Asked again because a stop may have come during the completed handler; the install is then not
  // started.
  if (downloaded && Begin()) {
    const Outcome install = RunRefitter("install_only", false);
    // A negative download code goes first, then a negative install code, and install 100 becomes
    // 0. A last record with install at 60 matches none of these and leaves -1.
    int code = kNoInstallResult;
    if (install.last) {
      if (install.last->download < 0)
        code = install.last->download;
      else if (install.last->install < 0)
        code = install.last->install;
      else if (install.last->install == 100)
        code = 0;
    }
    if (m_onInstallFinished && Begin()) m_onInstallFinished(code);
  }
  // Comes after the last handler call, since JoinEnded joins a run's thread once this flag is set
  // and should then wait only for it to return.
  std::lock_guard<std::mutex> guard(m_lock);
  m_ended = true;
  m_endedChanged.notify_all();
}

// Keeps one current run plus the threads not yet joined. A replaced run can still be inside a
// handler after its Stop, so it stays in m_runs until it has ended.
class RefitterKit : public UpdateKit {
 public:
  explicit RefitterKit(RefitterKitOptions options) : m_options(std::move(options)) {}
  // Only the current run is stopped, as StartUpdate stopped the earlier ones when replacing them.
  // The joins wait for handlers still running, so the kit must not be destroyed from within one.
  ~RefitterKit() override {
    std::shared_ptr<Run> current;
    std::vector<Started> runs;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      current = m_current;
      runs.swap(m_runs);
    }
    if (current) current->Stop();
    for (auto& started : runs) started.thread.join();
  }

  // Takes effect with the next StartUpdate, as does a new log handler; a run keeps the copies it
  // was made with.
  void SetNoticeUpdateParams(const NoticeUpdateParams& params) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_params = params;
  }
  void SetNoticeLogHandler(LogHandler handler) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_log = std::move(handler);
  }
  void StartUpdate(const NoticeInfo& info, ProgressHandler onProgress, DownloadCompletedHandler onDownloadCompleted,
                   DownloadFailedHandler onDownloadFailed, InstallFinishedHandler onInstallFinished) override {
    JoinEnded();
    std::shared_ptr<Run> previous;
    std::shared_ptr<Run> run;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      previous = m_current;
      run = std::make_shared<Run>(m_params, info, m_log, std::move(onProgress), std::move(onDownloadCompleted),
                                  std::move(onDownloadFailed), std::move(onInstallFinished), m_options);
    }
    // One update at a time: the upgraders of one brand would refuse each other.
    if (previous) previous->Stop();
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_current = run;
      // The thread holds its own reference, so the Run lives until Main returns even if m_current
      // has moved on.
      m_runs.push_back({run, std::thread([run] { run->Main(); })});
    }
  }
  void StopUpdate() override {
    std::shared_ptr<Run> run;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      // m_current stays set after a stop, so that WaitUpdateEnd can still wait for the stopped
      // run.
      run = m_current;
    }
    if (run) run->Stop();
  }
  // True at once when no update was ever started. Called from one of the run's own handlers it can
  // only time out, because the run ends after its handlers return.
  bool WaitUpdateEnd(unsigned milliseconds) override {
    std::shared_ptr<Run> run;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      run = m_current;
    }
    if (run && !run->WaitEnded(milliseconds)) return false;
    JoinEnded();
    return true;
  }

 private:
  // Joins the threads of the runs that have ended (not the calling one's).
  void JoinEnded() {
    std::vector<Started> ended;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      // The runs to keep go to the front, and the returned iterator marks where the ended ones
      // begin. Those are moved out under the lock and joined after its release; a thread cannot
      // join itself, hence the id check.
      auto running = std::partition(m_runs.begin(), m_runs.end(), [](Started& s) {
        return !s.run->Ended() || s.thread.get_id() == std::this_thread::get_id();
      });
      std::move(running, m_runs.end(), std::back_inserter(ended));
      m_runs.erase(running, m_runs.end());
    }
    for (auto& started : ended) started.thread.join();
  }

  const RefitterKitOptions m_options;
  std::mutex m_lock;
  NoticeUpdateParams m_params;         // guarded by m_lock
  LogHandler m_log;                    // guarded by m_lock
  std::shared_ptr<Run> m_current;      // guarded by m_lock
  struct Started {
    std::shared_ptr<Run> run;
    std::thread thread;
  };
  std::vector<Started> m_runs;  // guarded by m_lock: joined once ended, or when the kit goes
};

}  // namespace

std::shared_ptr<UpdateKit> MakeRefitterKit(RefitterKitOptions options) {
  return std::make_shared<RefitterKit>(std::move(options));
}

// With brand "demo" and no temp folder, the native path is /tmp/$$demo$$/DEMOInst.exe: the folder
// keeps the brand's case, the file name does not. The result is its converted form in UTF-8, and
// nothing here checks that the file exists.
std::string RefitterPackagePath(const std::string& brand) {
  const auto folder = Platform::GetUserTempFolder();
  const std::string native = (folder ? *folder : std::string("/tmp")) + "/$$" + brand + "$$/" + UpperAscii(brand) +
                             "Inst.exe";
  return Platform::Utf16ToUtf8(Platform::FromNativePath(native));
}

}  // namespace NOTICE
