// Small system functions of the upgrader: the product's install folder from
// the registry, the work folder, MD5 digests as text, text conversions,
// dotted-version comparison, a file's size and new request identifiers.
// None of them logs; each failure gives the result named with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/Win32/Types.h"

// Reads the string value UpgradeConfig::installDirValueName under the key
// UpgradeConfig::productRegKey of HKEY_CURRENT_USER into the buffer (at most
// capacity units with the terminator). Only REG_SZ and REG_EXPAND_SZ (not
// expanded) with an even byte count and a terminating 0 are accepted.
// Answers the length of the text read; 0, with an empty buffer, when none.
DWORD GetInstallDirFromRegistry(WCHAR* buffer, DWORD capacity);

// The work folder subPath inside the user's private folder in the temporary
// folder ("kelmodrive-<uid>", mode 0700), made 0700 when missing, written to
// the buffer in Windows form without a trailing separator. Both folders must
// be real folders of the user's own (checked without following links).
// subPath must be a single folder name. false, with an empty buffer, when
// the folder cannot be had or does not fit; the shared temporary folder is
// never answered.
bool EnsureTempSubfolder(std::u16string_view subPath, WCHAR* buffer, DWORD capacity);

// MD5 as 32 lower-case hex digits, high digit first; empty on failure.
std::string Md5HexOfText(std::string_view bytes);
// Of a file's content; empty when the file cannot be opened. A read error
// ends the reading: the digest covers what was read until then.
std::string Md5HexOfFile(const std::u16string& path);

// The system's UTF-8 code-page conversion of the text up to its first 0
// unit; malformed input becomes replacement characters.
std::string WideToUtf8(std::u16string_view text);
std::u16string Utf8ToWideSys(std::string_view text);
// POCO's Unicode conversion; never fails.
std::string Utf16ToUtf8(const std::u16string& text);
std::u16string Utf8ToUtf16(const std::string& text);

// Compares dotted versions part by part as decimal numbers read as atoi
// does (no digits: 0; beyond the int range: the range's end); a missing part
// counts 0. -1, 0 or 1.
int CompareVersionStrings(const std::string& a, const std::string& b);

// The file's size in bytes; -1 when its status cannot be read, after
// "Problem getting information" and the system's error text on stderr.
std::int64_t GetFileSize64(const std::u16string& path);

// A new time-based (version 1) UUID in lower case, 36 characters with
// dashes, or 32 without when removeDashes is set.
std::string NewUuidText(bool removeDashes);
