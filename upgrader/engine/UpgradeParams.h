// The values of the parameters file, read once at start (the file is
// deleted once it proved to hold parameters), and their copy into the
// process-wide configuration.
#pragma once

#include <cstdint>
#include <string>

class UpgradeParams {
 public:
  // Initial values, then the parameters file named by the command line.
  explicit UpgradeParams(const std::u16string& commandLine);

  // True when the file was read and parsed; else `problem` says why.
  bool ParseCommandLine(const std::u16string& commandLine);
  // Copies the record into UpgradeConfig; writes log lines.
  void InitUpgradeConfig() const;

  std::u16string path;
  std::u16string proxyserver;
  std::u16string proxyid;
  std::u16string proxypass;  // already opened: the clear password, or empty
  std::u16string downloadinfourl;
  std::u16string downloadinfobackupurl;  // compact JSON text of the backup array, or empty
  std::u16string downloadUrl;
  std::u16string version;
  std::u16string brand;
  bool isUpdater = false;
  std::int32_t speedLimitKBps = -1;
  std::int32_t lang = 0;
  std::u16string operation = u"full";
  // Why no parameters were taken from the command line; empty once they were.
  std::string problem = "no parameters file is named";
};

// 0 full, 1 "download_only", 2 "install_only" (letters compared without case).
std::int32_t OperationCode(const std::u16string& operation);
