// Files of the login component: the login cache file in the SDK web folder,
// the resource folder beside the program, the user's Documents folder, and
// handing addresses to the desktop's browser.
#pragma once

#include <string>

namespace LoginSDK {

inline constexpr char16_t kLoginCacheFileName[] = u".clientAuthkey$cache";

// The value of section/key in folder + ".clientAuthkey$cache" (folder ends
// with a separator), at most 255 characters, as UTF-8; "" when the file,
// section or key is missing.
std::string ReadLoginCacheValue(const std::u16string& section, const std::u16string& key,
                                const std::u16string& folder);
// Writes the UTF-8 value; true when the write FAILED.
bool WriteLoginCacheValue(const std::u16string& section, const std::u16string& key, const std::string& value,
                          const std::u16string& folder);

// The program's folder (up to its last "\") + "LoginRes\"; "LoginRes\" when
// the program path holds no "\".
std::u16string GetLoginResFolder();
// The user's Documents folder + "\"; "\" when it cannot be found.
std::u16string GetDocumentsFolder();

bool FileExists(const std::u16string& path);
bool FolderExists(const std::u16string& path);

// Opens an http or https address with the desktop's handler, without
// waiting; anything else is refused (false) and logged.
bool OpenInBrowser(const std::u16string& address);

}  // namespace LoginSDK
