/*
 * Seals data for one user and opens it again. Both directions load the user's key from its file,
 * derive a key for the single blob from it, the blob's salt and the optional entropy, and run
 * AES-256-GCM with that. A blob is a fixed header, the description in UTF-16, the cipher text and
 * the tag; everything before the cipher text is authenticated but readable. Protecting makes the
 * user's key file when it is missing, and so does unprotecting, once the blob's layout has been
 * accepted. Keys are wiped from their buffers after use.
 */
#include "Platform/Crypt/DataProtection.h"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Crypt/CryptApi.h"
#include "Platform/Env/TempFolder.h"
#include "Platform/Win32/Error.h"

namespace {

constexpr char kMagic[4] = {'K', 'D', 'P', 'B'};
constexpr unsigned char kVersion = 1;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// 4 + 1 + 16 + 12 + 4 = 37 bytes: magic, version, salt, nonce and the description's length in
// bytes. The description itself comes after these.
constexpr std::size_t kHeaderSize = sizeof(kMagic) + 1 + kSaltSize + kNonceSize + 4;
// Part of the key derivation: with a different text, existing blobs would no longer open.
constexpr char kInfo[] = "kelmodrive data protection v1";

using Key = std::array<unsigned char, kKeySize>;

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

std::string ConfigFolder() {
  // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask; otherwise the key's place would
  // depend on the current directory.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "") + "/.config";
}

// The key file is taken only as a regular file of the caller's own that
// nobody else may read or write.
DWORD ReadKey(int fd, Key& key) {
  struct stat st;
  // Checks the open descriptor, not the path, so the file examined is the same one that is read
  // below.
  if (::fstat(fd, &st) != 0) return Platform::Win32ErrorFromErrno(errno);
  // The mask 077 covers all group and other bits: 0600 passes, 0640 is refused.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return ERROR_ACCESS_DENIED;
  std::size_t got = 0;
  // A read may return fewer bytes than asked, so it goes on until 32 are in. A file that ends
  // earlier gives NTE_BAD_DATA.
  while (got < key.size()) {
    ssize_t n = ::read(fd, key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return NTE_BAD_DATA;
    got += static_cast<std::size_t>(n);
  }
  return ERROR_SUCCESS;
}

DWORD OpenKey(const std::string& path, Key& key) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // With O_NOFOLLOW, open reports ELOOP when the last part of the path is a symbolic link; this is
  // a refusal, not a missing file.
  if (fd < 0) return errno == ELOOP ? ERROR_ACCESS_DENIED : Platform::Win32ErrorFromErrno(errno);
  DWORD error = ReadKey(fd, key);
  ::close(fd);
  return error;
}

// A new key is written to a file of its own and linked into place, so that
// two first uses never end with two keys.
DWORD CreateKey(const std::string& folder, const std::string& path, Key& key) {
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return NTE_FAIL;
  std::string temp = folder + "/.user.key.XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Platform::Win32ErrorFromErrno(errno);
  // The key is flushed to disk before it is linked, so the final name never shows a partly written
  // key. A short write counts as failure.
  bool written = ::fchmod(fd, 0600) == 0 && ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
                 ::fsync(fd) == 0;
  ::close(fd);
  DWORD error = ERROR_SUCCESS;
  if (!written) {
    error = Platform::Win32ErrorFromErrno(errno);
  } else if (::link(temp.c_str(), path.c_str()) != 0) {
    // EEXIST means another first use linked its key first. That key replaces the one generated
    // here, so both callers end up with the same.
    error = errno == EEXIST ? OpenKey(path, key) : Platform::Win32ErrorFromErrno(errno);
  }
  ::unlink(temp.c_str());
  return error;
}

// Makes the folders, then opens the key or creates it. On success key holds the 32 bytes; the
// caller has to wipe them.
DWORD UserKey(Key& key) {
  const std::string base = ConfigFolder() + "/kelmodrive";
  // Missing folders on the way are made for the user alone.
  for (std::size_t at = 1; at != std::string::npos; at = base.find('/', at + 1)) {
    const std::string folder = base.substr(0, base.find('/', at + 1));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return Platform::Win32ErrorFromErrno(errno);
  }
  const std::string folder = base + "/protect";
  if (!Platform::EnsurePrivateFolder(folder)) return GetLastError();
  const std::string path = folder + "/user.key";
  DWORD error = OpenKey(path, key);
  // Only a missing file leads to a new key. Any other error is returned, since replacing an
  // existing key would make the user's earlier blobs unreadable.
  if (error == ERROR_FILE_NOT_FOUND) error = CreateKey(folder, path, key);
  return error;
}

bool DeriveKey(const Key& userKey, const unsigned char* salt, const DATA_BLOB* entropy, Key& out) {
  // The label goes in with its terminating zero, which parts it from the entropy that follows.
  // Null entropy and empty entropy derive the same key.
  std::vector<unsigned char> info(kInfo, kInfo + sizeof(kInfo));
  if (entropy && entropy->cbData) info.insert(info.end(), entropy->pbData, entropy->pbData + entropy->cbData);
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf) return false;
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context keeps its own reference to the algorithm, so this one can go at once.
  EVP_KDF_free(kdf);
  if (!ctx) return false;
  char digest[] = "SHA256";
  // The constructors take non-const pointers, hence the casts; the derivation only reads these
  // inputs.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(userKey.data()), userKey.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(salt), kSaltSize),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
      OSSL_PARAM_construct_end()};
  const bool ok = EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  return ok;
}

// AES-256-GCM over the data with the header as additional data; the tag
// follows the cipher text.
bool Seal(const Key& key, const unsigned char* nonce, const std::vector<unsigned char>& header, const BYTE* data,
          std::size_t size, std::vector<unsigned char>& out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  out.resize(size + kTagSize);
  int len = 0, total = 0;
  // The order matters: cipher, nonce length, key and nonce, then the header with no output buffer,
  // which marks it as additional data, and last the data itself.
  bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce) == 1 &&
            EVP_EncryptUpdate(ctx, nullptr, &len, header.data(), static_cast<int>(header.size())) == 1 &&
            (size == 0 || EVP_EncryptUpdate(ctx, out.data(), &len, data, static_cast<int>(size)) == 1);
  if (ok) {
    // After the header's update len holds the header's size, so without data it must not be taken
    // as an output count.
    total = size == 0 ? 0 : len;
    // In GCM the final step adds no cipher text. It completes the tag, which is stored right after
    // the size data bytes.
    ok = EVP_EncryptFinal_ex(ctx, out.data() + total, &len) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), out.data() + size) == 1;
  }
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

bool Open(const Key& key, const unsigned char* nonce, const BYTE* header, std::size_t headerSize,
          const BYTE* sealed, std::size_t size, std::vector<unsigned char>& out) {
  // Also keeps the subtraction below from wrapping around.
  if (size < kTagSize) return false;
  const std::size_t plainSize = size - kTagSize;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  out.resize(plainSize);
  int len = 0;
  unsigned char tag[kTagSize];
  std::memcpy(tag, sealed + plainSize, kTagSize);
  // Mirrors Seal step by step. The expected tag has to be set before the final call, which
  // compares it and fails on a mismatch.
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce) == 1 &&
            EVP_DecryptUpdate(ctx, nullptr, &len, header, static_cast<int>(headerSize)) == 1 &&
            (plainSize == 0 || EVP_DecryptUpdate(ctx, out.data(), &len, sealed, static_cast<int>(plainSize)) == 1) &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) == 1 &&
            EVP_DecryptFinal_ex(ctx, out.data() + plainSize, &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  // The data was decrypted before the tag could be checked, so bytes that failed the check are
  // wiped.
  if (!ok) OPENSSL_cleanse(out.data(), out.size());
  return ok;
}

void PutLe32(std::vector<unsigned char>& out, std::uint32_t value) {
  // Lowest byte first whatever the machine's own order: 0x0102 becomes 02 01 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

std::uint32_t GetLe32(const BYTE* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

BYTE* CopyOut(const unsigned char* data, std::size_t size) {
  // An empty result still gets one byte, so that null means nothing but a failed allocation.
  BYTE* out = static_cast<BYTE*>(std::malloc(size ? size : 1));
  if (out && size) std::memcpy(out, data, size);
  return out;
}

}  // namespace

BOOL CryptProtectData(DATA_BLOB* dataIn, LPCWSTR description, DATA_BLOB* optionalEntropy, PVOID, PVOID promptStruct,
                      DWORD flags, DATA_BLOB* dataOut) {
  if (!dataIn || !dataOut || promptStruct || (dataIn->cbData && !dataIn->pbData)) return Fail(ERROR_INVALID_PARAMETER);
  if (flags & CRYPTPROTECT_LOCAL_MACHINE) return Fail(ERROR_NOT_SUPPORTED);
  Key userKey;
  if (DWORD error = UserKey(userKey); error != ERROR_SUCCESS) return Fail(error);
  unsigned char salt[kSaltSize + kNonceSize];  // the nonce follows the salt
  // One call fills all 28 bytes, salt and nonce, fresh for every blob.
  if (RAND_bytes(salt, static_cast<int>(sizeof salt)) != 1) return Fail(NTE_FAIL);
  std::vector<unsigned char> header(kMagic, kMagic + sizeof(kMagic));
  header.push_back(kVersion);
  header.insert(header.end(), salt, salt + sizeof salt);
  std::u16string text = description ? description : u"";
  // The length counts bytes, not characters: "ab" is stored as 4.
  PutLe32(header, static_cast<std::uint32_t>(text.size() * 2));
  for (char16_t unit : text) {
    header.push_back(static_cast<unsigned char>(unit & 0xff));
    header.push_back(static_cast<unsigned char>(unit >> 8));
  }
  Key key;
  std::vector<unsigned char> sealed;
  // The header must be complete here, description included, because the tag covers it. Any later
  // change to it would stop the blob from opening.
  const bool ok = DeriveKey(userKey, salt, optionalEntropy, key) &&
                  Seal(key, salt + kSaltSize, header, dataIn->pbData, dataIn->cbData, sealed);
  // Wiped before the result is looked at, so the failing path clears the keys too.
  OPENSSL_cleanse(userKey.data(), userKey.size());
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok) return Fail(NTE_FAIL);
  header.insert(header.end(), sealed.begin(), sealed.end());
  dataOut->pbData = CopyOut(header.data(), header.size());
  if (!dataOut->pbData) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  dataOut->cbData = static_cast<DWORD>(header.size());
  return TRUE;
}

BOOL CryptUnprotectData(DATA_BLOB* dataIn, LPWSTR* description, DATA_BLOB* optionalEntropy, PVOID, PVOID promptStruct,
                        DWORD, DATA_BLOB* dataOut) {
  if (!dataIn || !dataOut || promptStruct || (dataIn->cbData && !dataIn->pbData)) return Fail(ERROR_INVALID_PARAMETER);
  const BYTE* blob = dataIn->pbData;
  const std::size_t size = dataIn->cbData;
  // The shortest blob is 37 + 16 = 53 bytes: no description and no data. Checking this first makes
  // the fixed fields readable and keeps the next subtraction from going below zero.
  if (size < kHeaderSize + kTagSize || std::memcmp(blob, kMagic, sizeof(kMagic)) != 0 ||
      blob[sizeof(kMagic)] != kVersion)
    return Fail(NTE_BAD_DATA);
  const std::uint32_t descriptionBytes = GetLe32(blob + kHeaderSize - 4);
  // The length comes from the blob and is not yet authenticated, so it is held to the room there
  // is. A 60-byte blob leaves 7 bytes, so at most 6 for the description.
  if (descriptionBytes % 2 != 0 || descriptionBytes > size - kHeaderSize - kTagSize) return Fail(NTE_BAD_DATA);
  const std::size_t headerSize = kHeaderSize + descriptionBytes;
  Key userKey;
  if (DWORD error = UserKey(userKey); error != ERROR_SUCCESS) return Fail(error);
  const unsigned char* salt = blob + sizeof(kMagic) + 1;
  Key key;
  std::vector<unsigned char> plain;
  const bool derived = DeriveKey(userKey, salt, optionalEntropy, key);
  OPENSSL_cleanse(userKey.data(), userKey.size());
  // The header is authenticated exactly as it stands in the blob; what follows it is cipher text
  // and tag.
  const bool ok = derived && Open(key, salt + kSaltSize, blob, headerSize, blob + headerSize, size - headerSize, plain);
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok) return Fail(NTE_BAD_DATA);
  // The description is handed out only after Open has confirmed it. One extra unit holds the
  // terminating zero, which the blob does not store.
  if (description) {
    const std::size_t units = descriptionBytes / 2;
    auto* text = static_cast<LPWSTR>(std::malloc((units + 1) * sizeof(WCHAR)));
    if (!text) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    for (std::size_t i = 0; i < units; ++i)
      text[i] = static_cast<WCHAR>(blob[kHeaderSize + 2 * i] | blob[kHeaderSize + 2 * i + 1] << 8);
    text[units] = 0;
    *description = text;
  }
  dataOut->pbData = CopyOut(plain.data(), plain.size());
  OPENSSL_cleanse(plain.data(), plain.size());
  if (!dataOut->pbData) {
    // A failed call leaves the caller nothing to free, so the description made above is taken
    // back.
    if (description) {
      std::free(*description);
      *description = nullptr;
    }
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  dataOut->cbData = static_cast<DWORD>(plain.size());
  return TRUE;
}
