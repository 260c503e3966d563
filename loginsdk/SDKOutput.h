// Dumps of the parameters the host hands to the C interface, written to the
// SDK log at level 5. Secrets never appear: the proxy password is left out,
// e-mail, phone number, MAC and cookie appear as lengths, and the user number
// and the one-time "key" of an external-browser login as their hashes.
#pragma once

#include <string>

#include "loginsdk/LoginSdkTypes.h"

namespace LoginSDK::SDKOutput {

std::u16string FormatAppInfo(const InitBaseInfo& info);
std::u16string FormatGuestLoginInfo(const GuestLoginInfo& info);
std::u16string FormatLastLoginInfo(const LastSuccessInfo& info);
std::u16string FormatNetInfo(const NetInfo& info);
std::u16string FormatSSOLoginInfo(const SSOLoginInfo& info);

void OutputAppInfo(const InitBaseInfo& info);
void OutputGuestLoginInfo(const GuestLoginInfo& info);
void OutputLastLoginInfo(const LastSuccessInfo& info);
void OutputNetInfo(const NetInfo& info);
void OutputSSOLoginInfo(const SSOLoginInfo& info);

}  // namespace LoginSDK::SDKOutput
