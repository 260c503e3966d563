/*
 * Derives an identifier from a disk's model and serial number and caches it, like the host name,
 * for the life of the process. Disk queries go to the source in g_source when one is set, else to
 * a sysfs reader. ComputePCUniqueID first takes the values from an encrypted ini file, turns to
 * the disk when they are incomplete, and hashes the result. The file's creation time supplies the
 * key, so the file has to exist before a value can be decrypted or stored.
 */
#include "OrbCommon/DeviceIdentity.h"

#include <atomic>
#include <mutex>

#include "OrbCommon/PathText.h"
#include "OrbCommon/PathUtil.h"
#include "OrbCommon/Profile.h"
#include "OrbCommon/SystemFolders.h"
#include "OrbCommon/StringUtil.h"
#include "Platform/Device/Device.h"
#include "Platform/Text/CodePage.h"
#include "security/Aes.h"
#include "security/Digest.h"

namespace OrbCommon {

namespace {

CString FromUtf8(const std::string& text) { return CString(Platform::Utf8ToUtf16(text).c_str()); }

CString Trimmed(const std::string& text) { return TrimW(FromUtf8(text)); }

class SystemDiskDriveSource final : public IDiskDriveSource {
 public:
  explicit SystemDiskDriveSource(std::string root = "/sys") : drives_(std::move(root)) {}

  UINT32 GetPhysicalDriveNumber(CString path) override {
    return drives_.DriveNumberOfPath(std::u16string_view(path.GetString(), static_cast<std::size_t>(path.GetLength())));
  }
  DISK_DRIVE_INFO GetDiskDriveInfo(UINT32 index) override {
    DISK_DRIVE_INFO info;
    Platform::DiskDriveRecord record;
    // The range check also catches 0xFFFFFFFF, the failure value of GetPhysicalDriveNumber, before
    // the cast to a signed index. The caller then gets the default record with Index -1.
    if (index > 0x7FFFFFFFu || !drives_.Query(index, record)) return info;
    info.Index = static_cast<INT32>(index);
    info.DeviceID = Trimmed(record.deviceId);
    info.SerialNumber = Trimmed(record.serialNumber);
    info.Model = Trimmed(record.model);
    info.Size = record.size;
    return info;
  }

 private:
  Platform::SysfsDiskDrives drives_;
};

std::atomic<IDiskDriveSource*> g_source{nullptr};

IDiskDriveSource& Source() {
  static SystemDiskDriveSource system;
  IDiskDriveSource* source = g_source.load();
  return source ? *source : system;
}

CString IdentityOf(const CString& model, const CString& serial) {
  const CString text = model + u":" + serial;
  // The digest covers the UTF-16LE bytes without a terminator, so two empty values hash just the
  // two bytes of ":".
  const std::string bytes =
      Platform::Utf16ToUtf16LeBytes(std::u16string_view(text.GetString(), static_cast<std::size_t>(text.GetLength())));
  const CStringA hex = Md5HexOfBuffer(bytes.data(), static_cast<int>(bytes.size()));
  return CString(hex);
}

// The first call fills the cache under the lock; later calls only read it.
std::mutex g_idLock;
CString g_id;
std::mutex g_hostLock;
CStringA g_host;

}  // namespace

void SetDiskDriveSource(IDiskDriveSource* source) { g_source.store(source); }

DISK_DRIVE_INFO GetDiskDriveInfo(UINT32 index) { return Source().GetDiskDriveInfo(index); }

UINT32 GetPhysicalDriveNumber(CString path) { return Source().GetPhysicalDriveNumber(path); }

namespace Details {

std::unique_ptr<IDiskDriveSource> MakeSysfsDiskDriveSource(std::string root) {
  return std::make_unique<SystemDiskDriveSource>(std::move(root));
}

CStringA MakeIdentityKeyText(std::uint64_t creationTime) {
  static const char kHex[] = "0123456789ABCDEF";
  CStringA text;
  // For example, 0x0123456789ABCDEF becomes "EFCDAB8967452301".
  for (int i = 0; i < 8; ++i) {
    const unsigned byte = static_cast<unsigned>((creationTime >> (8 * i)) & 0xFF);
    text += kHex[byte >> 4];
    text += kHex[byte & 0x0F];
  }
  return text;
}

CString ComputePCUniqueID(bool skipHardware, CString filePath) {
  // An empty file is created when there is none, because the key below is built from its creation
  // time.
  if (!IsPathExist(filePath)) {
    CreateDirectories(GetPathPart(filePath, 3));
    WriteTextFile(filePath, CString());
  }
  AesKeyBlock key{};
  MakeAesKey(key, MakeIdentityKeyText(GetFileTime(filePath, 0)));

  CString plain = AesDecryptFromBase64ToText(key, ReadIniString(filePath, u"General", u"Value", u""));
  // Each call consumes the text through the tag and returns the part before it, so the calls must
  // follow the order in which the tags are written below.
  PopTokenW(plain, u"<DiskDrive>");
  PopTokenW(plain, u"<Model>");
  CString model = PopTokenW(plain, u"</Model>");
  PopTokenW(plain, u"<SerialNumber>");
  CString serial = PopTokenW(plain, u"</SerialNumber>");
  PopTokenW(plain, u"</DiskDrive>");

  // One missing value discards the other too: a stored pair is used whole or not at all.
  if (model.IsEmpty() || serial.IsEmpty()) {
    model.Empty();
    serial.Empty();
    if (!skipHardware) {
      const DISK_DRIVE_INFO disk = GetDiskDriveInfo(GetPhysicalDriveNumber(filePath));
      if (disk.Index != -1) {
        // The placeholders keep both values non-empty, so the next run can accept the stored pair
        // without asking the disk.
        model = disk.Model.IsEmpty() ? CString(u"No Model") : disk.Model;
        serial = disk.SerialNumber.IsEmpty() ? CString(u"No SerialNumber") : disk.SerialNumber;
      }
    }
    // Without a disk answer the values are stored empty, and a later computation finds them
    // incomplete and tries again.
    const CString tagged = CString(u"<DiskDrive>\r\n\t<Model>") + model + u"</Model>\r\n\t<SerialNumber>" + serial +
                           u"</SerialNumber>\r\n</DiskDrive>";
    WriteIniString(filePath, u"General", u"Value", AesEncryptToBase64(key, tagged));
  }
  return IdentityOf(model, serial);
}

}  // namespace Details

CString GetPCUniqueID(bool skipHardware) {
  std::lock_guard<std::mutex> lock(g_idLock);
  // Once the cache is filled, skipHardware no longer has an effect.
  if (g_id.IsEmpty()) {
    const CString folder = CombinePath(GetLocalAppDataPath(u""), u"OrbCommon", u"\\");
    g_id = Details::ComputePCUniqueID(skipHardware, CombinePath(folder, u"PCUniqueID.ini", u"\\"));
  }
  return g_id;
}

CStringA GetHostName() {
  std::lock_guard<std::mutex> lock(g_hostLock);
  // An empty name does not count as cached, so a failed read is tried again on the next call.
  if (g_host.IsEmpty()) {
    const std::string name = Platform::GetComputerHostName();
    g_host = CStringA(name.c_str());
  }
  return g_host;
}

}  // namespace OrbCommon
