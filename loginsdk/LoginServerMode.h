// The login component's server environments (Alpha, Stage, Real, CB) and the
// endpoint bases each answers for a service edition. Host names come from
// the deployment settings, read once when the mode is made.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace LoginSDK {
class SdkSettings;
}

namespace Lumora {

enum class EndpointKind { Contact, Auth, Common, Login, Stats };

class LoginServerMode {
 public:
  virtual ~LoginServerMode();
  virtual int32_t GetModeNumber() const = 0;
  // "https://" + host, no trailing slash; "" for an edition outside 0..4.
  virtual std::u16string GetContactHost() const { return Serve(EndpointKind::Contact); }
  virtual std::u16string GetAuthHost() const { return Serve(EndpointKind::Auth); }
  virtual std::u16string GetCommonHost() const { return Serve(EndpointKind::Common); }
  virtual std::u16string GetLoginHost() const { return Serve(EndpointKind::Login); }
  virtual std::u16string GetStatsHost() const { return Serve(EndpointKind::Stats); }

  // The edition's cookie domain; "" outside 0..4.
  std::u16string GetServiceDomain() const;
  std::u16string GetProductName() const;
  int32_t GetServiceName() const { return m_serviceName; }

 protected:
  LoginServerMode(int32_t serviceName, const LoginSDK::SdkSettings& settings);
  // What the environment answers for an endpoint kind of the edition.
  virtual std::u16string Serve(EndpointKind kind) const = 0;
  // The base of `kind` in environment `env` (0 Alpha .. 3 CB) for the edition.
  std::u16string Endpoint(int env, EndpointKind kind) const;

  int32_t m_serviceName;

 private:
  // The edition's hosts, [environment][kind].
  std::array<std::array<std::u16string, 5>, 4> m_hosts;
  std::u16string m_cookieDomain;
};

// One environment; its number is the mode number.
template <int32_t Number>
class EnvironmentServerMode final : public LoginServerMode {
 public:
  EnvironmentServerMode(int32_t serviceName, const LoginSDK::SdkSettings& settings)
      : LoginServerMode(serviceName, settings) {}
  int32_t GetModeNumber() const override { return Number; }

 protected:
  std::u16string Serve(EndpointKind kind) const override;
};

using AlphaServerMode = EnvironmentServerMode<0>;
using StageServerMode = EnvironmentServerMode<1>;
using RealServerMode = EnvironmentServerMode<2>;
using CBServerMode = EnvironmentServerMode<3>;
template <>
std::u16string AlphaServerMode::Serve(EndpointKind kind) const;
template <>
std::u16string StageServerMode::Serve(EndpointKind kind) const;
template <>
std::u16string RealServerMode::Serve(EndpointKind kind) const;
template <>
std::u16string CBServerMode::Serve(EndpointKind kind) const;

// The slot of the configuration that holds the current mode; every accessor
// answers "" (the edition tests false) while it is empty.
class LoginServerModeHolder {
 public:
  const LoginServerMode* Get() const { return m_mode.get(); }
  void Reset(std::unique_ptr<LoginServerMode> mode) { m_mode = std::move(mode); }
  std::unique_ptr<LoginServerMode> Take() { return std::move(m_mode); }

  std::u16string GetContactHost() const;
  std::u16string GetAuthHost() const;
  std::u16string GetCommonHost() const;
  std::u16string GetLoginHost() const;
  std::u16string GetStatsHost() const;
  std::u16string GetServiceDomain() const;
  std::u16string GetProductName() const;

  bool IsAdminGovEdition() const;          // edition 4
  bool IsCorporateEdition() const;         // edition 0
  bool IsCorporateOrAdminGovEdition() const;  // edition 0 or 4
  bool IsRibboEdition() const;             // edition 1

 private:
  std::unique_ptr<LoginServerMode> m_mode;
};

// Replaces the holder's mode with the one for serviceMode 0..3; any other
// mode leaves the holder as it is.
void CreateLoginServerMode(LoginServerModeHolder& holder, int32_t serviceName, int32_t serviceMode,
                           const LoginSDK::SdkSettings& settings);

}  // namespace Lumora
