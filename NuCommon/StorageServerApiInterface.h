// The common base of the URL providers: the four host names of a storage
// service. Host names carry no scheme and no trailing slash.
#pragma once

#include "Platform/MFC/CString.h"

namespace NuUtility {

class StorageServerApiInterface {
 public:
  StorageServerApiInterface() = default;
  StorageServerApiInterface(const StorageServerApiInterface&) = default;
  StorageServerApiInterface& operator=(const StorageServerApiInterface&) = default;
  virtual ~StorageServerApiInterface() = default;

  CString webHost;       // the service's web pages
  CString apiHost;       // the REST API
  CStringA downloadHost;  // the file-download service
  CStringA sessionHost;   // the session service
  CString identityHost;   // the identity provider (auth keys for signed-in web pages)
};

}  // namespace NuUtility
