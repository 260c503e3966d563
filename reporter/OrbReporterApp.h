// The reporter: a windowless program that runs one job per start ("-d" a
// crash dump, "-u" the user's logs, "-q" a quality-assurance report, "-wl"
// a support package) and ends with its result code.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "OrbNetwork/NetworkManager.h"
#include "OrbNetwork/SessionPool.h"
#include "Platform/MFC/WinApp.h"
#include "reporter/ReporterSettings.h"

class CSupportPackageTask;

class COrbReporterApp : public CWinApp {
 public:
  COrbReporterApp();
  ~COrbReporterApp() override;

  BOOL InitInstance() override;
  int ExitInstance() override;

  // The start-up's steps after the parent check: no token or an untrusted
  // parent (unless "-d") gives 3 at once; else the network runs for the
  // one job.
  void Dispatch(const std::vector<CString>& tokens, bool parentTrusted);

  // The network manager with the session pool, for the jobs.
  void StartNetwork();
  void StopNetwork();

  // The jobs and their requests.
  void SendQaReport();
  void ReportCrashDump(const CString& programFileName, const CString& offset, const CString& dumpType);
  void ReportUserLogs(const CString& userName, const CString& productFolder);
  bool OrbRUploadFile(const CString& filePath, const CString& uploadUrl);
  CString BuildReportApiUrl(const CString& api, const CString& programFileName, const CString& offset,
                            const CString& dumpType) const;
  CString BuildUserApiUrl(const CString& api, const CString& userName) const;
  // The store's address: "https://ReportServerHost:ReportStorePort".
  CString StoreOrigin() const;

  // The command line after the program's name as it was given: the
  // arguments joined by blanks (the reporter knows no quoting).
  CString m_strCommandLine;
  DWORD m_nResult = 0;
  CString m_strOsVersion;
  CString m_strAppVersion;
  ReporterSettings m_settings;
  OrbNetwork::CNetworkManager m_networkManager;
  OrbNetwork::CHTTPSessionPool m_sessionPool;
  std::unique_ptr<CSupportPackageTask> m_pSupportTask;

 private:
  // One GET notice: "url" of a reply that wants the upload, else empty.
  CString AskForUpload(const CString& noticeUrl);
  void SetUpLogger(const CString& sw, const std::vector<CString>& tokens);
  bool m_bPoolAdded = false;
};

// "%s_%s" of the OS name and display version.
CString ReadOsVersion();
// The installed version, "unknown" while the registry holds none.
CString ReadInstalledVersion();
void LogCrashEvent(const CString& programFileName, const CString& offset, const CString& dumpType);
void LogUserLogEvent(const CString& userName);
