// The setup's service steps: a service made from an executable (or the
// existing one restarted), and a service stopped and removed. Outcomes go
// to the install log only.
#pragma once

#include <string>

namespace nsisplugin {

// The export: "<path>is not exist" when nothing is there, else the service.
void RegisterService(const std::u16string& image);
// The service named after the image's file name without its extension, an
// auto-start service of the local system account running the image.
bool RegisterServiceFromImage(const std::u16string& image);
void UnInstallService(const std::u16string& name);

}  // namespace nsisplugin
