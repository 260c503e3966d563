/*
 * Describes a downloaded installer in a sealed file and later checks the installer against it.
 * WriteInstallerManifest gathers size, hash and version, turns them into text with
 * BuildManifestText, seals that with CryptProtectData and puts a checked header in front.
 * InstallerMatchesManifest goes the other way: ReadSealedBlock checks the header, the block is
 * unsealed, and its entries are compared with the file as it is now. Both sides must use the same
 * entropy, description and header layout, so a change to one needs the same change in the other.
 */
#include "upgrader/engine/InstallerManifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "Platform/Crypt/CryptApi.h"
#include "Platform/Crypt/DataProtection.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/FormatMessage.h"
#include "Platform/Win32/PathMap.h"
#include "upgrader/SystemUtil.h"
#include "upgrader/UpgradeConfig.h"
#include "upgrader/engine/Log.h"
#include "upgrader/engine/PackageCheck.h"
#include "upgrader/engine/PackageFiles.h"

namespace {

constexpr char kMagic[4] = {'H', 'U', 'M', '2'};
constexpr std::uint32_t kFormatVersion = 2;
constexpr char16_t kDescription[] = u"installer_manifest_v2";

// High half of each byte first, so 0x4F gives "4f".
std::string Hex(const BYTE* bytes, std::size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

// Least significant byte first whatever the machine's order: 2 is written as 02 00 00 00.
void PutLe32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The caller makes sure that four bytes exist at the offset. The cast to unsigned char keeps a
// byte such as 0xFF from being sign-extended over the higher bits.
std::uint32_t GetLe32(const std::string& in, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[at + i]);
  return value;
}

// The blob only points into the string, which must stay alive and unchanged until the call that
// uses the blob has returned.
DATA_BLOB EntropyBlob(std::string& entropy) {
  return DATA_BLOB{static_cast<DWORD>(entropy.size()), reinterpret_cast<BYTE*>(entropy.data())};
}

// The manifest file's sealed block after its header checks; empty when the
// file is missing or its header does not hold.
std::string ReadSealedBlock(const std::u16string& manifestPath) {
  std::string native;
  if (Platform::ToNativePath(manifestPath, native) != ERROR_SUCCESS) return {};
  std::ifstream in(native, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The header is 16 bytes: magic at 0, version at 4, block length at 8, CRC at 12. The size test
  // comes first because the reads after it rely on it.
  if (file.size() < 16 || std::memcmp(file.data(), kMagic, 4) != 0 || GetLe32(file, 4) != kFormatVersion) return {};
  const std::uint32_t length = GetLe32(file, 8);
  // The length must fit exactly, so a file cut short or with bytes added is refused. The
  // subtraction cannot wrap, as the file has at least 16 bytes here.
  if (length == 0 || file.size() - 16 != length) return {};
  std::string block = file.substr(16);
  // Finds a damaged block before it is handed to CryptUnprotectData.
  if (Crc32(block.data(), block.size()) != GetLe32(file, 12)) return {};
  return block;
}

}  // namespace

std::uint32_t Crc32(const void* bytes, std::size_t length) {
  // Built once on the first call; the language makes this initialization thread-safe.
  static const auto table = [] {
    std::uint32_t t[256];
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return std::to_array(t);
  }();
  // Starting with all ones and inverting at the end belongs to this CRC; an empty input therefore
  // gives 0.
  std::uint32_t crc = 0xFFFFFFFFu;
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < length; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

bool ComputeFileSha256(const std::u16string& path, std::string& hex) {
  hex.clear();
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  HCRYPTPROV prov = 0;
  HCRYPTHASH hash = 0;
  // The AES provider type is the one that offers SHA-256. CRYPT_VERIFYCONTEXT avoids a key
  // container, as no stored key is needed.
  if (CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) &&
      CryptCreateHash(prov, CALG_SHA_256, 0, 0, &hash)) {
    BYTE block[4096];
    DWORD read = 0;
    bool hashed = true;
    while (hashed && ReadFile(file, block, sizeof block, &read, nullptr) && read != 0)
      hashed = CryptHashData(hash, block, read, 0);
    BYTE digest[32];
    DWORD size = sizeof digest;
    // The text is filled only once a full 32-byte digest is there, so the return value can be read
    // from whether it is empty.
    if (hashed && CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0) && size == sizeof digest)
      hex = Hex(digest, sizeof digest);
  }
  // Both handles start as 0, so only what was really created is released, the hash before its
  // provider.
  if (hash) CryptDestroyHash(hash);
  if (prov) CryptReleaseContext(prov, 0);
  CloseHandle(file);
  return !hex.empty();
}

bool GenerateNonceHex(std::string& hex) {
  HCRYPTPROV prov = 0;
  if (!CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return false;
  BYTE bytes[16];
  const bool ok = CryptGenRandom(prov, sizeof bytes, bytes);
  CryptReleaseContext(prov, 0);
  if (ok) hex = Hex(bytes, sizeof bytes);
  return ok;
}

std::string GetFileNamePart(const std::u16string& path) {
  const std::size_t slash = path.find_last_of(u"\\/");
  return Utf16ToUtf8(slash == std::u16string::npos ? path : path.substr(slash + 1));
}

std::string BuildManifestText(const InstallerManifest& m) {
  std::string text;
  // Values are written without escaping, so they must hold no line feed. An "=" inside a value
  // does no harm, since the reader cuts at the first one, which follows the key.
  for (const auto& [key, value] : {std::pair<const char*, const std::string&>{"schemaVersion", m.schemaVersion},
                                   {"fileName", m.fileName},
                                   {"fileSize", m.fileSize},
                                   {"mtime", m.mtime},
                                   {"installerVersion", m.installerVersion},
                                   {"sha256", m.sha256},
                                   {"nonce", m.nonce}})
    text += std::string(key) + "=" + value + "\n";
  return text;
}

bool WriteInstallerManifest(const std::u16string& installerPath) {
  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  if (!GetFileAttributesExW(installerPath.c_str(), GetFileExInfoStandard, &attributes)) {
    LogError("WriteInstallerManifest fail, cannot stat installer, err=" + std::to_string(GetLastError()) +
             ", installerPath=" + Utf16ToUtf8(installerPath));
    return false;
  }
  InstallerManifest manifest;
  if (!ComputeFileSha256(installerPath, manifest.sha256)) {
    LogError("WriteInstallerManifest fail, ComputeFileSha256 failed.");
    return false;
  }
  // The result is ignored on purpose of the format: an installer without a readable version gets
  // an empty entry, and InstallerMatchesManifest does not compare this one.
  GetFileVersionString(installerPath, manifest.installerVersion);
  if (!GenerateNonceHex(manifest.nonce)) {
    LogError("WriteInstallerManifest fail, GenerateNonceHex failed.");
    return false;
  }
  manifest.schemaVersion = "2";
  manifest.fileName = GetFileNamePart(installerPath);
  // Joins the two 32-bit halves: high 1 and low 5 give 4294967301. The reader compares this
  // decimal text with that of the current size.
  manifest.fileSize = std::to_string((static_cast<std::uint64_t>(attributes.nFileSizeHigh) << 32) |
                                     attributes.nFileSizeLow);
  manifest.mtime = std::to_string((static_cast<std::uint64_t>(attributes.ftLastWriteTime.dwHighDateTime) << 32) |
                                  attributes.ftLastWriteTime.dwLowDateTime);
  std::string text = BuildManifestText(manifest);

  // A local copy, because the blob needs a pointer to writable bytes. An empty entropy is passed
  // as null here and when unsealing.
  std::string entropy = UpgradeConfig::Instance().manifestEntropy;
  DATA_BLOB entropyBlob = EntropyBlob(entropy);
  DATA_BLOB in{static_cast<DWORD>(text.size()), reinterpret_cast<BYTE*>(text.data())};
  DATA_BLOB sealed{};
  // Forbidding the user interface makes the call fail instead of opening a prompt.
  if (!CryptProtectData(&in, kDescription, entropy.empty() ? nullptr : &entropyBlob, nullptr, nullptr,
                        CRYPTPROTECT_UI_FORBIDDEN, &sealed)) {
    LogError("WriteInstallerManifest fail, CryptProtectData failed, err=" + std::to_string(GetLastError()));
    return false;
  }
  std::string out(kMagic, 4);
  PutLe32(out, kFormatVersion);
  PutLe32(out, sealed.cbData);
  // Taken over the sealed bytes, not the text, so the reader can check it without unsealing.
  PutLe32(out, Crc32(sealed.pbData, sealed.cbData));
  out.append(reinterpret_cast<const char*>(sealed.pbData), sealed.cbData);
  LocalFree(sealed.pbData);

  // Only the user reads the manifest; a link planted at its name is not followed.
  const std::u16string manifestPath = GetManifestPath(installerPath);
  std::string native;
  const int fd = Platform::ToNativePath(manifestPath, native) == ERROR_SUCCESS
                     ? ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600)
                     : -1;
  // The mode given to open counts only for a file it creates, so a manifest that was already there
  // gets its rights set here, before any content is written.
  if (fd < 0 || ::fchmod(fd, 0600) != 0) {
    if (fd >= 0) ::close(fd);
    LogError("WriteInstallerManifest fail, cannot open manifest for write: " + Utf16ToUtf8(manifestPath));
    return false;
  }
  std::size_t done = 0;
  // One write may take only part of the bytes, so the rest is sent from where it stopped; an error
  // or no progress ends the loop and leaves done short.
  while (done < out.size()) {
    const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Success also needs fsync, so an error in bringing the bytes to the disk is reported as a
  // failed write.
  const bool good = done == out.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!good) {
    LogError("WriteInstallerManifest fail, stream write not good, manifestPath=" + Utf16ToUtf8(manifestPath));
    return false;
  }
  return true;
}

bool InstallerMatchesManifest(const std::u16string& installerPath) {
  std::string block = ReadSealedBlock(GetManifestPath(installerPath));
  if (block.empty()) return false;
  std::string entropy = UpgradeConfig::Instance().manifestEntropy;
  DATA_BLOB entropyBlob = EntropyBlob(entropy);
  DATA_BLOB in{static_cast<DWORD>(block.size()), reinterpret_cast<BYTE*>(block.data())};
  DATA_BLOB out{};
  LPWSTR description = nullptr;
  if (!CryptUnprotectData(&in, &description, entropy.empty() ? nullptr : &entropyBlob, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &out))
    return false;
  // Compared before the description is freed. A block sealed under another description is refused
  // even if it unseals.
  const bool ours = description && std::u16string(description) == kDescription;
  LocalFree(description);
  const std::string text(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  if (!ours) return false;

  std::map<std::string, std::string> entries;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t eq = line.find('=');
    // A repeated key keeps its last value; lines without "=" were skipped.
    if (eq != std::string::npos) entries[line.substr(0, eq)] = line.substr(eq + 1);
  }
  std::string sha256;
  const std::int64_t size = GetFileSize64(installerPath);
  // The cheap comparisons come first, so the file is hashed only when name and size agree. A
  // missing size or hash reads as an empty text and cannot match. The entries mtime,
  // installerVersion and nonce play no part.
  return entries["schemaVersion"] == "2" && entries["fileName"] == GetFileNamePart(installerPath) && size >= 0 &&
         entries["fileSize"] == std::to_string(size) && ComputeFileSha256(installerPath, sha256) &&
         entries["sha256"] == sha256;
}
