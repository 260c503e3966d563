// Records made of the authentication service's replies: the domain check
// that decides how a typed account signs in, and the connection services
// (departments) with the local domains of the login cache file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "loginsdk/SdkConfiguration.h"

namespace LoginSDK {

struct PhoneLoginResource {
  std::u16string code;
  std::u16string data;
  std::u16string message;
};

struct CheckDomainParamsV2 {
  bool isValid = false;
  bool isSSODomain = false;
  bool isMailDomain = false;
  bool isUsingExternalBrowser = false;
  bool isFidoEnabled = false;
  std::u16string idcLocation;
  std::u16string userId;
  std::shared_ptr<PhoneLoginResource> phoneLoginResource;
  std::shared_ptr<PhoneLoginResource> tempLoginResource;
};

// True when the body is a JSON object; the members it holds with the right
// type are copied. A body that is no JSON object, or whose texts cannot be
// converted, gives false and leaves the record as it was.
bool ParseCheckDomainResponse(const std::u16string& body, const std::shared_ptr<CheckDomainParamsV2>& params);

// Stores the services followed by the local domains, with status 200; a body
// that cannot be read sets status 500 and leaves the list as it was.
bool ParseConnectionServices(const std::u16string& body);

// Appends the login cache file's "localdomain" names, each as a service
// whose four texts are the name. Answers false.
bool LoadLocalDomains(std::vector<ConnectionService>& list);

}  // namespace LoginSDK
