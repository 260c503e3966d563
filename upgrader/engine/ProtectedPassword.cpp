/*
 * Opens the Base64 blob that carries the proxy password and returns its text. Failure at any step
 * gives an empty string, so callers cannot tell a bad blob from an absent one.
 */
#include "upgrader/engine/ProtectedPassword.h"

#include <openssl/crypto.h>

#include "Platform/Crypt/DataProtection.h"
#include "Platform/Win32/FormatMessage.h"
#include "upgrader/SystemUtil.h"
#include "upgrader/httpclient/Base64.h"

std::u16string OpenProtectedPassword(const std::u16string& base64) {
  if (base64.empty()) return {};
  std::string blob = Base64Decode(Utf16ToUtf8(base64));
  DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
  DATA_BLOB out{};
  LPWSTR description = nullptr;
  if (blob.empty() || !CryptUnprotectData(&in, &description, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return {};
  // A blob that opens but carries another description is not accepted.
  const bool ours = description && std::u16string(description) == kProxyPasswordDescription;
  LocalFree(description);
  std::string clear(reinterpret_cast<char*>(out.pbData), out.cbData);
  // Wiped before it is freed, as is the copy below, so the clear bytes do not linger in memory.
  OPENSSL_cleanse(out.pbData, out.cbData);
  LocalFree(out.pbData);
  std::u16string password = ours ? Utf8ToUtf16(clear) : std::u16string();
  OPENSSL_cleanse(clear.data(), clear.size());
  return password;
}
