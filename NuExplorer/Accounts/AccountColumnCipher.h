// The enciphered form of the accounts table's text columns: AES-ECB under a
// key made from the user's name, zero-filled to whole blocks, then Base64.
// The same text under the same key always gives the same column value.
#pragma once

#include <string>

#include "Platform/MFC/CString.h"
#include "security/Aes.h"

namespace AccountColumnCipher {

// The two characters that frame the user name in the key text. Stores
// written with them can only be read with them.
inline constexpr char kKeyTextPrefix = '{';
inline constexpr char kKeyTextSuffix = '}';

// The key text: the registry value "username" of the product's key under
// HKEY_CURRENT_USER, framed. An empty value is first filled with the logon
// name, so a later rename of the account does not change the key.
CStringA MakeKeyText();
// MakeKeyText turned into a key block (at most its first 32 bytes).
void MakeAccountColumnKey(AesKeyBlock& block);

// The text's UTF-8 bytes enciphered; empty for an empty text.
std::string EncryptText(const AesKeyBlock& key, const CString& text);
// The text's UTF-16LE bytes enciphered; empty for an empty text.
std::string EncryptWideText(const AesKeyBlock& key, const CString& text);
// UTF-8 bytes enciphered as they are; empty for an empty text.
std::string EncryptUtf8Text(const AesKeyBlock& key, const std::string& utf8);

// A column back to text, whichever of the two forms wrote it: the fill's
// trailing zero bytes dropped, then UTF-8 when the bytes hold no 0 and are
// well formed, else UTF-16LE up to the first 0 unit. Empty for NULL, an empty
// column, one that does not decode or a length that is no whole block.
CString DecryptText(const AesKeyBlock& key, const std::string& column);

}  // namespace AccountColumnCipher
