/*
 * Turns the text of a settings file into cipher text and back, under a key derived from the device
 * and the store's name. A caller joins the two into key material, lays that over a key record,
 * then passes the record to either direction; both run the same routine.
 */
#include "NuExplorer/Settings/SettingsCipher.h"

#include <algorithm>
#include <cstring>

#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/DeviceIdentity.h"
#include "security/Rijndael.h"

namespace OrbSettingsMgr {
namespace {

constexpr std::size_t kKeyField = sizeof(AesKeyBlock::key);
constexpr std::size_t kChainOffset = kKeyField + sizeof(AesKeyBlock::keyLength);
constexpr std::size_t kRecordSize = kChainOffset + sizeof(AesKeyBlock::iv);

// A new cipher object for each call starts the chain at the record's chaining value, so a text
// must be deciphered whole, from its first byte.
std::string Run(const AesKeyBlock& block, std::string_view in, bool encipher) {
  std::string out(in.size(), '\0');
  if (in.empty()) return out;
  const AesParams* params = OrbCommon::GetDefaultAesParams();
  CRijndael cipher(params->cfbFeedbackBytes, params->ofbFeedbackBytes);
  cipher.MakeKey(reinterpret_cast<const char*>(block.key), reinterpret_cast<const char*>(block.iv), block.keyLength,
                 params->blockSize);
  if (encipher)
    cipher.Encrypt(in.data(), out.data(), in.size(), CRijndael::CFB);
  else
    cipher.Decrypt(in.data(), out.data(), in.size(), CRijndael::CFB);
  return out;
}

}  // namespace

void MakeSettingsKey(AesKeyBlock& block, std::string_view material) {
  std::memset(block.iv, 0, sizeof block.iv);
  OrbCommon::MakeAesKey(block, CStringA(material.data(), static_cast<int>(material.size())));
  // Shorter material must skip this, as the unsigned subtraction would wrap. With 38 bytes, n is
  // 38 - 36 = 2, and the rest of the chaining value stays zero.
  if (material.size() > kChainOffset) {
    const std::size_t n = std::min(material.size(), kRecordSize) - kChainOffset;
    std::memcpy(block.iv, material.data() + kChainOffset, n);
  }
}

std::string SettingsKeyMaterial(CString storeName) {
  const CStringA id = OrbCommon::WideToAnsi(OrbCommon::GetPCUniqueID(false));
  const CStringA name = OrbCommon::WideToAnsi(storeName);
  return std::string(id.GetString(), id.GetLength()) + std::string(name.GetString(), name.GetLength());
}

std::string EncipherSettings(const AesKeyBlock& block, std::string_view plain) { return Run(block, plain, true); }

std::string DecipherSettings(const AesKeyBlock& block, std::string_view cipher) { return Run(block, cipher, false); }

}  // namespace OrbSettingsMgr
