// The sealed description a download-only run leaves beside the package:
// "HUM2", format 2, the sealed block's length and CRC-32, then the block
// (the manifest text sealed for the current user).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct InstallerManifest {
  std::string schemaVersion;
  std::string fileName;
  std::string fileSize;
  std::string mtime;
  std::string installerVersion;
  std::string sha256;
  std::string nonce;
};

// CRC-32 as zlib and PNG compute it.
std::uint32_t Crc32(const void* bytes, std::size_t length);
// 64 lower-case hex digits; false with an empty text when the file cannot be read.
bool ComputeFileSha256(const std::u16string& path, std::string& hex);
// 16 random bytes as 32 lower-case hex digits; false leaves the text unchanged.
bool GenerateNonceHex(std::string& hex);
// The text after the last "\" or "/" (the whole path when there is none).
std::string GetFileNamePart(const std::u16string& path);
// Each entry as key "=" value LF, in the order of the structure.
std::string BuildManifestText(const InstallerManifest& manifest);

// Writes the manifest of the installer at path (mode 0600); logs and answers
// false on failure.
bool WriteInstallerManifest(const std::u16string& installerPath);
// Unseals the manifest beside the installer and answers true when it
// describes the file as it lies there now (its name, size and SHA-256).
bool InstallerMatchesManifest(const std::u16string& installerPath);
