// The install log: one file a day below the logged-on user's local
// application data ("Tavvo Kelmo Drive\Logs\install\Install_<date>.log"),
// where the launcher reads it; lines in UTF-8 with CR LF line ends.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace nsisplugin {

// The local time: 0 "%Y-%m-%d %H:%M:%S", 1 "%Y-%m-%d", 2 "%H:%M:%S", else "".
std::u16string FormatNow(int kind);

class InstallLogger {
 public:
  explicit InstallLogger(std::u16string path) : m_path(std::move(path)) {}
  // Appends "[<time>] [INSTALL]<text>" and two line breaks; a log that
  // cannot be written loses the line without a word.
  void Write(std::u16string_view text) const;
  const std::u16string& Path() const { return m_path; }

 private:
  std::u16string m_path;  // Windows form
};

// The process's one logger, made at its first use.
std::shared_ptr<InstallLogger> GetInstallLogger();
// The same as one call.
void InstallLog(std::u16string_view text);

}  // namespace nsisplugin
