// What the account events and the access policy ask of a company-drive
// account's server manager: the shared roots it registers after a sign-in and
// the two access checks. Reached on the drive's manager (dynamic_cast); a
// manager without them is not asked.
#pragma once

#include <cstdint>

#include "NuExplorer/ServerManager/ResourceObject.h"
#include "Platform/MFC/CString.h"

class AccountServerOperations {
 public:
  virtual ~AccountServerOperations() = default;

  // Every page of the roots, registered in the drive with their push
  // topics; true when all were read.
  virtual bool AppendSharedFolderRoots(CResourceObjectList& list, const CString& filter) = 0;
  virtual bool AppendShareDriveRoots(CResourceObjectList& list, const CString& filter) = 0;
  virtual bool AppendMessageRoomFolderRoots(CResourceObjectList& list, const CString& filter) = 0;
  // True when the service refuses this address; the server's explanation.
  virtual bool IsAddressRestricted(CString& description) = 0;
  // Non-zero when the domain's access list denies this device; the
  // device's address as the server saw it.
  virtual std::int32_t CheckDomainAclDenied(CString& userAddress) = 0;
};
