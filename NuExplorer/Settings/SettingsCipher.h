// The cipher of the settings files: AES in 8-bit cipher feedback under a key
// made from the device's identifier and the store's name. The file holds the
// cipher text only, as long as the plain text.
#pragma once

#include <string>
#include <string_view>

#include "Platform/MFC/CString.h"
#include "security/Aes.h"

namespace OrbSettingsMgr {

// The key record of the material: its bytes laid over the record from the
// first key byte on (bytes 33 to 36 fall on the length word, 37 to 68 on the
// chaining value; anything past 68 bytes is left out), then the key length
// set to 16, 24 or 32 from the material's whole length.
void MakeSettingsKey(AesKeyBlock& block, std::string_view material);

// The device identifier followed by the store name, both in the thread's
// ANSI code page.
std::string SettingsKeyMaterial(CString storeName);

// Both directions of the file cipher; any length, empty gives empty.
std::string EncipherSettings(const AesKeyBlock& block, std::string_view plain);
std::string DecipherSettings(const AesKeyBlock& block, std::string_view cipher);

}  // namespace OrbSettingsMgr
