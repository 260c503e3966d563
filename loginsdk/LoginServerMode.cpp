/*
 * Answers which server base a service edition uses in each environment. The constructor loads the
 * edition's hosts for all four environments, since an environment may borrow servers from another;
 * Serve then picks the environment for an endpoint kind, and Endpoint builds the URL from the
 * table. LoginServerModeHolder forwards to the current mode and copes with having none, and
 * CreateLoginServerMode fills it.
 */
#include "loginsdk/LoginServerMode.h"

#include "loginsdk/SdkSettings.h"

namespace Lumora {
namespace {

// The order is part of the logic: the position is the first index of m_hosts and must agree with
// kAlpha..kCB below.
constexpr const char16_t* kEnvironments[] = {u"Alpha", u"Stage", u"Real", u"CB"};
constexpr const char16_t* kDomains[] = {u"Corp", u"Comm", u"Gov", u"Gov2"};
// Must stay in the order of EndpointKind, because Endpoint uses the enum value as the index into
// the hosts loaded under these names.
constexpr const char16_t* kKinds[] = {u"Contact", u"Auth", u"Common", u"Login", u"Stats"};
constexpr int kAlpha = 0, kStage = 1, kReal = 2, kCB = 3;

// 0 Corp, 1 Comm (editions 1 and 2), 2 Gov, 3 Gov2; -1 outside 0..4.
int DomainOf(int32_t serviceName) {
  // Editions 1 and 2 share one set of hosts and one cookie domain; they differ only in the product
  // name and in tests on the edition number.
  switch (serviceName) {
    case 0: return 0;
    case 1:
    case 2: return 1;
    case 3: return 2;
    case 4: return 3;
    default: return -1;
  }
}

}  // namespace

LoginServerMode::~LoginServerMode() = default;

LoginServerMode::LoginServerMode(int32_t serviceName, const LoginSDK::SdkSettings& settings)
    : m_serviceName(serviceName) {
  const int domain = DomainOf(serviceName);
  // For an unknown edition the hosts and cookie domain stay empty, and the object can still be
  // used.
  if (domain < 0) return;
  // Reads 4 x 5 = 20 settings. For edition 2 the domain index is 1, so environment 1 and kind 1
  // give the key "StageCommAuth".
  for (int env = 0; env < 4; ++env)
    for (int kind = 0; kind < 5; ++kind)
      m_hosts[env][kind] = settings.Get(u"Hosts", std::u16string(kEnvironments[env]) + kDomains[domain] + kKinds[kind]);
  // The cookie domain depends on the edition alone, for example "GovDomain" for edition 3; the
  // environment has no part in it.
  m_cookieDomain = settings.Get(u"Cookies", std::u16string(kDomains[domain]) + u"Domain");
}

std::u16string LoginServerMode::Endpoint(int env, EndpointKind kind) const {
  if (DomainOf(m_serviceName) < 0) return {};
  return u"https://" + m_hosts[env][static_cast<int>(kind)];
}

std::u16string LoginServerMode::GetServiceDomain() const { return m_cookieDomain; }

std::u16string LoginServerMode::GetProductName() const {
  switch (m_serviceName) {
    case 0: return u"Kelmo";
    case 1: return u"Ribbo Kelmo";
    case 2: return u"Tavvo Kelmo";
    case 3:
    case 4: return u"Tavvo Kelmo(Gov)";
    default: return {};
  }
}

// The template has no general body for Serve, so each mode number needs its own specialisation,
// declared in the header before use.
template <>
std::u16string AlphaServerMode::Serve(EndpointKind kind) const { return Endpoint(kAlpha, kind); }

// The second public-sector edition has no Stage servers: it uses production.
template <>
std::u16string StageServerMode::Serve(EndpointKind kind) const {
  // Edition 4 asking for Auth gets the host stored under "RealGov2Auth"; edition 3 gets
  // "StageGovAuth".
  return Endpoint(m_serviceName == 4 ? kReal : kStage, kind);
}

template <>
std::u16string RealServerMode::Serve(EndpointKind kind) const { return Endpoint(kReal, kind); }

// CB: the corporate edition has its own servers but logs in on production;
// the commercial editions use production, authenticating on Stage; the
// public-sector editions are not served.
template <>
std::u16string CBServerMode::Serve(EndpointKind kind) const {
  switch (m_serviceName) {
    // Login gives the "RealCorpLogin" host, while Contact gives "CBCorpContact".
    case 0: return Endpoint(kind == EndpointKind::Login ? kReal : kCB, kind);
    case 1:
    case 2: return Endpoint(kind == EndpointKind::Auth ? kStage : kReal, kind);
    case 3: return u"Public version not support CB";
    case 4: return u"Admin Gov version not support CB";
    default: return {};
  }
}

std::u16string LoginServerModeHolder::GetContactHost() const { return m_mode ? m_mode->GetContactHost() : u""; }
std::u16string LoginServerModeHolder::GetAuthHost() const { return m_mode ? m_mode->GetAuthHost() : u""; }
std::u16string LoginServerModeHolder::GetCommonHost() const { return m_mode ? m_mode->GetCommonHost() : u""; }
std::u16string LoginServerModeHolder::GetLoginHost() const { return m_mode ? m_mode->GetLoginHost() : u""; }
std::u16string LoginServerModeHolder::GetStatsHost() const { return m_mode ? m_mode->GetStatsHost() : u""; }
std::u16string LoginServerModeHolder::GetServiceDomain() const { return m_mode ? m_mode->GetServiceDomain() : u""; }
std::u16string LoginServerModeHolder::GetProductName() const { return m_mode ? m_mode->GetProductName() : u""; }

// The mode is tested first, so an empty holder answers false rather than counting as edition 0.
bool LoginServerModeHolder::IsAdminGovEdition() const { return m_mode && m_mode->GetServiceName() == 4; }
bool LoginServerModeHolder::IsCorporateEdition() const { return m_mode && m_mode->GetServiceName() == 0; }
bool LoginServerModeHolder::IsCorporateOrAdminGovEdition() const {
  return IsCorporateEdition() || IsAdminGovEdition();
}
bool LoginServerModeHolder::IsRibboEdition() const { return m_mode && m_mode->GetServiceName() == 1; }

void CreateLoginServerMode(LoginServerModeHolder& holder, int32_t serviceName, int32_t serviceMode,
                           const LoginSDK::SdkSettings& settings) {
  // The new mode is built before Reset drops the old one. A pointer obtained earlier from Get() is
  // no longer valid after a successful switch.
  switch (serviceMode) {
    case 0: holder.Reset(std::make_unique<AlphaServerMode>(serviceName, settings)); break;
    case 1: holder.Reset(std::make_unique<StageServerMode>(serviceName, settings)); break;
    case 2: holder.Reset(std::make_unique<RealServerMode>(serviceName, settings)); break;
    case 3: holder.Reset(std::make_unique<CBServerMode>(serviceName, settings)); break;
    default: break;
  }
}

}  // namespace Lumora
