// Instructions to the first login page's script: each is a "modifyUI"
// envelope whose "data" names the controls to change, written as compact
// JSON, then taken as the value of a JSON string and written again.
#pragma once

#include <cstdint>
#include <string>

namespace LoginSDK {

std::u16string BuildClearInputMessage();
std::u16string BuildEnableLoginButtonMessage(bool enable);
// The first page's initial state; "setCountryNumber" only when not empty.
std::u16string BuildInitLoginMessage(const std::u16string& editText, const std::u16string& tipsText,
                                     const std::u16string& errorText, const std::u16string& idTipIcon,
                                     bool showCaption, bool showKeepLogin, bool showTerms, int32_t tabSelectMode,
                                     const std::u16string& countryNumber);
std::u16string BuildEditTextMessage(const std::u16string& text);
std::u16string BuildErrorTextMessage(const std::u16string& text);
std::u16string BuildKeepLoginMessage(bool keep);
std::u16string BuildPhoneInputMessage(const std::u16string& phoneNumber, const std::u16string& countryNumber);
std::u16string BuildNoPermissionAlertMessage(bool show);
// "tavvoId" or "ribboId" when the mode text is exactly that, else "".
std::u16string BuildIdTipIconMessage(const std::u16string& socialLoginMode);
// The configuration's connection services; false (nothing built) when none.
bool BuildDepartmentMessage(std::u16string& message);
// The login cache file's local domains and the selected department.
bool BuildLocalDepartmentMessage(std::u16string& message);

}  // namespace LoginSDK
