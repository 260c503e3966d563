/*
 * Turns account texts into column values and back. A key is made once from the stored user name
 * and handed to each call; the encrypting functions differ only in the bytes they feed to the same
 * cipher step, UTF-8 or UTF-16LE. Nothing in a column says which form it has, so DecryptText
 * judges that from the decrypted bytes.
 */
#include "NuExplorer/Accounts/AccountColumnCipher.h"

#include <memory>

#include "NuCommon/ProductRegistryKey.h"
#include "OrbCommon/Registry.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/UserName.h"

namespace AccountColumnCipher {
namespace {

struct BufferDelete {
  void operator()(BYTE* p) const { ::operator delete(p); }
};

std::string EncipherBytes(const AesKeyBlock& key, const char* data, int length) {
  if (length <= 0) return std::string();
  const CStringA base64 = OrbCommon::AesEncryptToBase64(key, data, length);
  return std::string(base64.GetString(), static_cast<std::size_t>(base64.GetLength()));
}

// Lead bytes of two to six bytes, each followed by its continuation bytes.
bool IsWellFormedUtf8(const BYTE* p, int n) {
  for (int i = 0; i < n;) {
    const BYTE c = p[i];
    int follow = 0;
    if (c < 0x80) follow = 0;
    else if ((c & 0xE0) == 0xC0) follow = 1;
    else if ((c & 0xF0) == 0xE0) follow = 2;
    else if ((c & 0xF8) == 0xF0) follow = 3;
    else if ((c & 0xFC) == 0xF8) follow = 4;
    else if ((c & 0xFE) == 0xFC) follow = 5;
    else return false;
    // The sequence must end inside the buffer before its continuation bytes are read. The UTF-16LE
    // bytes 5C D5 fail here: 5C passes as ASCII, but D5 announces one more byte and none is left.
    if (i + follow >= n) return false;
    for (int k = 1; k <= follow; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += follow + 1;
  }
  return true;
}

}  // namespace

CStringA MakeKeyText() {
  const CStringA subKey{CString(kProductRegistryKey)};
  CStringA name = OrbCommon::RegGetString(HKEY_CURRENT_USER, subKey, "username", "");
  if (name.IsEmpty()) {
    // Room for the 256 characters a Windows user name can have and the closing zero.
    char buffer[257] = {};
    DWORD size = sizeof buffer;
    if (GetUserNameA(buffer, &size)) name = CStringA(buffer);
    OrbCommon::RegWriteUserString(subKey, "username", name);
  }
  CStringA text(kKeyTextPrefix);
  text += name;
  text += kKeyTextSuffix;
  return text;
}

void MakeAccountColumnKey(AesKeyBlock& block) {
  CStringA text = MakeKeyText();
  OrbCommon::MakeAesKey(block, text);
  // The key text must not outlive the block's making.
  for (int i = 0; i < text.GetLength(); ++i) text.SetAt(i, '\0');
}

std::string EncryptText(const AesKeyBlock& key, const CString& text) {
  if (text.IsEmpty()) return std::string();
  const std::string utf8 = Platform::Utf16ToUtf8(text.View());
  return EncipherBytes(key, utf8.data(), static_cast<int>(utf8.size()));
}

std::string EncryptWideText(const AesKeyBlock& key, const CString& text) {
  if (text.IsEmpty()) return std::string();
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(text.GetLength()) * 2);
  // Writes the low byte first whatever the machine's own byte order, as DecryptText expects when
  // it rebuilds the units.
  for (char16_t unit : text.View()) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return EncipherBytes(key, bytes.data(), static_cast<int>(bytes.size()));
}

std::string EncryptUtf8Text(const AesKeyBlock& key, const std::string& utf8) {
  return EncipherBytes(key, utf8.data(), static_cast<int>(utf8.size()));
}

CString DecryptText(const AesKeyBlock& key, const std::string& column) {
  if (column.empty()) return CString();
  int length = 0;
  std::unique_ptr<BYTE, BufferDelete> plain(
      OrbCommon::AesDecryptFromBase64(key, CStringA(column.c_str(), static_cast<int>(column.size())), length));
  if (!plain || length <= 0) return CString();
  const BYTE* bytes = plain.get();
  while (length > 0 && bytes[length - 1] == 0) --length;
  if (length == 0) return CString();
  // A zero byte inside the text points to UTF-16LE, where each Latin letter has a high byte of 0.
  // "KR" is stored as 4B 00 52 00; without its trailing zeros it is 4B 00 52, and the 00 in the
  // middle rules out UTF-8.
  bool hasZero = false;
  for (int i = 0; i < length && !hasZero; ++i) hasZero = bytes[i] == 0;
  if (!hasZero && IsWellFormedUtf8(bytes, length))
    return CString(Platform::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes), length)));
  std::u16string units;
  // Dropping the trailing zeros can also cut off the last unit's high byte, so the count rounds up
  // and the missing byte is read as 0. For 4B 00 52 the count is (3 + 1) / 2 = 2, and the second
  // unit becomes 0x0052, "R".
  const int count = (length + 1) / 2;
  for (int i = 0; i < count; ++i) {
    const char16_t low = bytes[2 * i];
    const char16_t high = 2 * i + 1 < length ? bytes[2 * i + 1] : 0;
    const char16_t unit = static_cast<char16_t>(low | (high << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  return CString(units);
}

}  // namespace AccountColumnCipher
