// The request object of the path-to-id resolution: the path made plain,
// then the fixed ids, the drive's maps, the probe-name search and last the
// server's path query, stopping at the first definite answer.
#pragma once

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class KelmoDriveServerManager;

class BasePathToIDImpl {
 public:
  BasePathToIDImpl(KelmoDriveServerManager* manager, CString clientPath, DWORD* outIsFolder, int* outError,
                   int allowAbsent)
      : manager(manager), clientPath(clientPath), outIsFolder(outIsFolder), outError(outError),
        allowAbsent(allowAbsent) {}
  virtual ~BasePathToIDImpl() = default;

  // The id; empty for an absent item or a failure.
  CString PathToIDImpl();

  KelmoDriveServerManager* manager;
  CString clientPath;
  DWORD* outIsFolder;
  int* outError;
  int allowAbsent;

 protected:
  // True when the path has a fixed entry; id receives it.
  virtual bool _GetFixedID(const CString& path, CString& id) = 0;
  virtual CString _ServerPathToID(const CString& path) = 0;
};

class KelmoDrivePathToIDImpl : public BasePathToIDImpl {
 public:
  using BasePathToIDImpl::BasePathToIDImpl;

 protected:
  bool _GetFixedID(const CString& path, CString& id) override;
  CString _ServerPathToID(const CString& path) override;
};
