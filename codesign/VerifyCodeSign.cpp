#include "codesign/VerifyCodeSign.h"

#include "Platform/Trust/WinTrust.h"
#include "Platform/Win32/Error.h"

namespace {

// The simple display name of the verified signature's signer.
std::u16string SignerName(HANDLE state) {
  CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
  CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
  CRYPT_PROVIDER_CERT* cert = WTHelperGetProvCertFromChain(signer, 0);
  if (!cert || !cert->pCert) return {};
  const DWORD length = CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
  std::u16string name(length, u'\0');
  CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), length);
  name.resize(length > 0 ? length - 1 : 0);
  return name;
}

}  // namespace

DWORD VerifyCodeSign(const std::u16string& path, const std::vector<std::u16string>& acceptedNames) {
  return VerifyCodeSign(path, nullptr, acceptedNames);
}

DWORD VerifyCodeSign(const std::u16string& path, HANDLE openedFile, const std::vector<std::u16string>& acceptedNames) {
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = path.c_str();
  file.hFile = openedFile;
  WINTRUST_SIGNATURE_SETTINGS settings{};
  settings.cbStruct = sizeof settings;
  settings.dwFlags = WSS_VERIFY_SPECIFIC | WSS_GET_SECONDARY_SIG_COUNT;
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwProvFlags = 0;
  data.pSignatureSettings = &settings;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;

  for (DWORD index = 0;; ++index) {
    settings.dwIndex = index;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.hWVTStateData = nullptr;
    const LONG result = WinVerifyTrust(nullptr, &action, &data);
    const DWORD lastError = GetLastError();
    if (result == 0) {
      const std::u16string name = SignerName(data.hWVTStateData);
      bool accepted = false;
      for (const std::u16string& candidate : acceptedNames) accepted = accepted || candidate == name;
      data.dwStateAction = WTD_STATEACTION_CLOSE;
      WinVerifyTrust(nullptr, &action, &data);
      if (!accepted) return codesign::kSignerNotAccepted;
      if (index == settings.cSecondarySigs) return 0;
      continue;
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(nullptr, &action, &data);
    if (result == TRUST_E_NOSIGNATURE) {
      const LONG why = static_cast<LONG>(lastError);
      return why == TRUST_E_NOSIGNATURE || why == TRUST_E_SUBJECT_FORM_UNKNOWN || why == TRUST_E_PROVIDER_UNKNOWN
                 ? codesign::kNoSignature
                 : codesign::kSignatureUnreadable;
    }
    return codesign::kSignatureNotTrusted;
  }
}
