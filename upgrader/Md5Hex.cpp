/*
 * Computes MD5 digests as hex text for bytes in memory and for a file's content. Both functions
 * feed a local Md5 object piece by piece and then ask it once for the digest; a failure at any
 * hashing step gives an empty string.
 */
#include "Platform/Crypt/CryptApi.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/Handle.h"
#include "upgrader/SystemUtil.h"

namespace {

// One MD5 over a verify-only context; both are released on every path.
class Md5 {
 public:
  Md5() {
    // When the hash cannot be created its handle is set back to 0, which makes Add and Hex fail
    // and the destructor skip it.
    if (CryptAcquireContextW(&m_prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
        !CryptCreateHash(m_prov, CALG_MD5, 0, 0, &m_hash)) {
      m_hash = 0;
    }
  }
  ~Md5() {
    // The hash belongs to the provider context, so it is destroyed before the context is released.
    if (m_hash) CryptDestroyHash(m_hash);
    if (m_prov) CryptReleaseContext(m_prov, 0);
  }
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  bool Add(const void* data, DWORD size) {
    return m_hash && CryptHashData(m_hash, static_cast<const BYTE*>(data), size, 0);
  }

  // 32 lower-case hex digits; empty when the hash failed.
  std::string Hex() {
    BYTE value[16];
    DWORD size = sizeof value;
    if (!m_hash || !CryptGetHashParam(m_hash, HP_HASHVAL, value, &size, 0) || size != sizeof value) return {};
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The high half of each byte comes first: 0xA7 gives "a7".
    for (BYTE b : value) {
      out.push_back(digits[b >> 4]);
      out.push_back(digits[b & 15]);
    }
    return out;
  }

 private:
  HCRYPTPROV m_prov = 0;
  HCRYPTHASH m_hash = 0;
};

}  // namespace

std::string Md5HexOfText(std::string_view bytes) {
  Md5 md5;
  // CryptHashData takes a 32-bit size, so longer texts go in chunks of 1 GiB; 2.5 GiB takes three
  // rounds. An empty text skips the loop and gets the MD5 of zero bytes, not an empty result.
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() < (1u << 30) ? static_cast<DWORD>(bytes.size()) : (1u << 30);
    if (!md5.Add(bytes.data(), chunk)) return {};
    bytes.remove_prefix(chunk);
  }
  return md5.Hex();
}

std::string Md5HexOfFile(const std::u16string& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  Md5 md5;
  BYTE block[4096];
  DWORD read = 0;
  // At the end of the file ReadFile succeeds with 0 bytes, which ends the loop with hashed still
  // true.
  bool hashed = true;
  while (hashed && ReadFile(file, block, sizeof block, &read, nullptr) && read != 0) hashed = md5.Add(block, read);
  CloseHandle(file);
  return hashed ? md5.Hex() : std::string();
}
