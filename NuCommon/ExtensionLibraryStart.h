// What a library loaded into another program sets up at its first use.
#pragma once

#include <mutex>

namespace NuUtility {

// Installs the crash filter at the first call of an export, saving the
// host's, and makes the dump folder; puts the host's filter back when the
// library is unloaded. Start cannot run at load: the library's other static
// objects are made only after the one holding this.
class ExtensionLibraryStart {
 public:
  ExtensionLibraryStart() = default;
  ~ExtensionLibraryStart();
  ExtensionLibraryStart(const ExtensionLibraryStart&) = delete;
  ExtensionLibraryStart& operator=(const ExtensionLibraryStart&) = delete;

  void Start();

 private:
  std::once_flag m_once;
  bool m_started = false;
};

}  // namespace NuUtility
