// The upgrader's engine, one per process: the HTTP settings, the update
// check, the start of a run, the walk over the source pairs, the checks
// before a download and the routing of a finished download.
#pragma once

#include <cstdint>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Win32/Types.h"
#include "upgrader/engine/RemoteUpdateInfo.h"
#include "upgrader/httpclient/HttpClient.h"

class DownloadHandler;
class HttpHead;
class IDownloadNotifier;
class RangeController;
class RequestFile;
class IUpdateProgress;
class RequestThread;

enum EngineState : std::int32_t { kEngineNotStarted = 0, kEngineRunning = 1, kEngineDone = 2, kEngineFailed = 3 };

// Failure codes of the engine, sent in place of a percentage.
inline constexpr std::int32_t kErrorEmptyPackagePath = -210001;
inline constexpr std::int32_t kErrorDownloadFailed = -210002;
inline constexpr std::int32_t kErrorNoSpace = -220001;
inline constexpr std::int32_t kErrorNoTotalSize = -220002;
inline constexpr std::int32_t kErrorInstallPackageMissing = -220003;
inline constexpr std::int32_t kErrorPackageCheckFailed = -220004;
inline constexpr std::int32_t kErrorUnzipFailed = -240004;
inline constexpr std::int32_t kCheckUpdateFailed = 2001;

class CUpdateManager {
 public:
  static CUpdateManager& Instance();
  // Ends what runs (transfers, the client's threads, the install task);
  // the entry calls it before the progress sink goes away.
  static void Shutdown();

  virtual ~CUpdateManager();
  CUpdateManager(const CUpdateManager&) = delete;
  CUpdateManager& operator=(const CUpdateManager&) = delete;

  virtual void OnDownloadPercent(const std::u16string& url, const std::u16string& path, std::int32_t percent);
  // code: 0 success, 1 failure, 2 cancelled.
  virtual void OnDownloadCompleted(const std::u16string& url, const std::u16string& path, std::int32_t code);

  void InitHttpSettings();
  // Whether another upgrader runs. The test takes the upgraders' mutex
  // "HeraldRefitter": when this process got it, it keeps the handle for
  // TakeInstanceMutex.
  bool IsUpgraderRunning();
  // The handle the running test took (null when it took none); the caller
  // owns it from then on.
  HANDLE TakeInstanceMutex();
  std::int32_t CheckUpdate(bool& updateNeeded);
  bool StartUpgrade();
  void StopUpgrade();
  bool StartInstallOnly();
  bool RelaunchApp();

  std::int32_t GetState();
  std::int32_t GetUpdateType() const { return m_updateType; }
  void SetProgress(IUpdateProgress* progress) { m_progress = progress; }
  void SetDownloadNotifier(IDownloadNotifier* notifier);
  HttpClient& Client() { return m_httpClient; }
  RemoteUpdateInfo& Metadata() { return m_metadata; }
  const std::u16string& PackagePath() const { return m_packagePath; }

  // The work folder ("$$brand$$" in the user's temporary folder) and the
  // package in it.
  std::u16string GetPackagePath() const;
  // The cookie jar: "$$brand$$cookie.txt" in the upgrader's private data
  // folder; made 0600 in a 0700 folder.
  static std::u16string CookieFilePath();

 private:
  CUpdateManager();
  void SetState(std::int32_t state);
  std::int32_t LoadMetadata();  // with one settings refresh after -1
  void BeginDownload();
  bool TryBackupDownloadUrl();
  void StartDownload(const std::string& packageUrl);
  // Whether the partial package left by an earlier run may be continued,
  // and from which offset.
  bool CheckResumeState(const std::u16string& path, const std::string& url, std::uint64_t total,
                        std::uint64_t& offset);
  void DownloadPackage(std::uint64_t resumeOffset);
  void StartNextFragment();
  void StartFullDownload();
  void SendPackageRequest(const HttpHead& head, std::shared_ptr<DownloadHandler> handler);
  bool CheckFragmentHash(const std::shared_ptr<RequestFile>& file, const std::shared_ptr<RangeController>& range,
                         const std::string& expected, bool notLast);
  void OnFragmentSucceeded();
  void OnFragmentFailed(const std::shared_ptr<HttpHead>& head, std::int32_t status, const std::string& text);
  bool TryRangeFallback(const HttpHead& head, std::int32_t status);
  void OnFullDownloadSucceeded();
  void OnFullDownloadFailed(std::int32_t status, const std::string& text);
  // Counts a retry after a failed download step (named in the log). True
  // when the download has ended instead: failed once the retries are used
  // up, or cancelled.
  bool DownloadEndsAfterFailure(std::int32_t status, const char* step, const std::string& text);
  void SaveResumeState(std::uint64_t offset);
  void SetByteCounters(std::int64_t downloaded, std::int64_t range);
  // Fetches the package's detached signature into P + ".sig".
  bool FetchPackageSignature(const std::u16string& path);
  bool CheckInstallationPackage(const std::u16string& path);
  std::int32_t GetInstalledVersion(std::u16string& version);
  // Whether the package's file version is above the installed one; a
  // package no newer is logged.
  bool IsNewerThanInstalled(const std::u16string& path);
  // The checks of a package that an earlier download-only run left.
  bool CheckLeftPackage(const std::u16string& path);
  static bool MakePackageExecutable(const std::u16string& path);
  void RunInstallAsync();
  void RunInstallTask();
  void ExecuteInstallation();
  // Unpacks the new upgrader's zip into the work folder's "NewUpdaterFiles".
  void UnzipUpgraderPackage();
  void FinishDownloadOnly();
  void HandleEmptyPackagePath();
  void HandlePackageCheckFailed();
  void HandleDownloadError();
  void ReportDownloadProgress(std::int32_t percent);
  void ReportDownloadFinished(std::int32_t code);
  void ReportInstallFinished(std::int32_t code);

  std::int32_t m_state = kEngineNotStarted;
  std::mutex m_lock;  // guards m_state
  HttpClient m_httpClient;
  RemoteUpdateInfo m_metadata;
  std::u16string m_packagePath;
  bool m_stop = false;
  std::int32_t m_updateType = 0;
  IUpdateProgress* m_progress = nullptr;
  IDownloadNotifier* m_notifier = nullptr;
  std::shared_ptr<RequestThread> m_transfer;
  std::future<void> m_installTask;
  std::list<std::shared_ptr<HttpHead>> m_fragmentQueue;
  std::int32_t m_retryCount = 0;
  bool m_resuming = false;
  bool m_rangeFallbackUsed = false;
  bool m_rangeRetried = false;  // the range in flight failed before
  std::int64_t m_downloadedSize = 0;
  std::int64_t m_rangeSize = 0;
  std::string m_metaUrl;
  std::string m_packageUrl;
  std::string m_packagePathUtf8;
  std::uint64_t m_totalSize = 0;
  HANDLE m_instanceMutex = nullptr;
};
