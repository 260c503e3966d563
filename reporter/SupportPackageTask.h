// The support package of "-wl": the product's Logs, Accounts and log-SDK
// folders copied into a package folder, packed, and stored with a PUT in
// the log-collection service; each step an event line tagged "SendLog".
#pragma once

#include <ctime>

#include "OrbNetwork/NetworkManager.h"
#include "OrbNetwork/SessionPool.h"
#include "Platform/MFC/CString.h"

class CSupportPackageTask {
 public:
  CSupportPackageTask(OrbNetwork::CNetworkManager* networkManager, OrbNetwork::CHTTPSessionPool* sessionPool,
                      CString folderSuffix, CString userId, CString baseUrl, CString folderPrefix);

  bool Run();
  bool Collect(CString& zipPath);
  void CopyFolder(const CString& source, const CString& destination);
  bool Upload(const CString& zipPath);
  // With `localTime` null the time now.
  CString BuildUploadUrl(const CString& zipPath, const struct tm* localTime = nullptr);

  OrbNetwork::CNetworkManager* m_pNetworkManager;
  OrbNetwork::CHTTPSessionPool* m_pSessionPool;
  CString m_strFolderSuffix;
  CString m_strUserId;
  CString m_strBaseUrl;
  CString m_strFolderPrefix;
};
