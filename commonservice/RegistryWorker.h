// The registry request worker: writes and deletes registry values and keys
// for a client, only at the places of a fixed allow-list.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Registry/Registry.h"
#include "commonservice/ServiceWorker.h"

enum class RegistryPathMatch : INT32 {
  Exact = 1,   // the lower-cased path equals the row's path
  Prefix = 2,  // it equals the row's path or goes on below it ("\" next)
};

struct RegistryAllowRule {
  HKEY root;
  std::string path;  // lower case
  RegistryPathMatch match;
  std::optional<std::string> valueName;  // absent: every value name and the key itself
};

struct RegistryRequest {
  INT32 protocolType = 3;
  INT32 method = 0;
  HKEY hkey = nullptr;
  std::string subKey;
  std::string keyName;
  std::string stringValue;
  INT32 dwValue = 0;
};

// Reads the seven members in order; a missing or mistyped one raises the
// JSON library's exception. "hkey" is sign-extended to the handle width
// with bit 31 set, so that only the 32-bit forms of predefined keys name them.
void ReadRegistryRequest(const nlohmann::json& request, RegistryRequest& out);

// "HKEY_LOCAL_MACHINE" and the other predefined names, else "HKEY_0x..." of the handle value.
std::string GetRegistryRootName(HKEY root);

class E6A3F9B2D8C5E7A4 : public ServiceWorker {
 public:
  enum Method : INT32 { kSetString = 1, kSetDword = 2, kDeleteValue = 3, kDeleteKey = 4 };

  E6A3F9B2D8C5E7A4();
  INT32 Run(const nlohmann::json& request, CommonServiceResponse& response) override;
  ~E6A3F9B2D8C5E7A4() override = default;

  // Whether the method may be carried out there: a row naming a value
  // allows only that value's methods.
  bool IsAllowed(HKEY root, const std::string& subKey, const std::string& valueName, INT32 method) const;

 private:
  std::vector<RegistryAllowRule> m_allowList;
};
