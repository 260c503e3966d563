// KelmoDriveContextMenu: the in-process server of the context-menu handler.
// Its module owns the handler's class object and registration scripts; its
// application object keeps the host's crash filter and puts it back when
// the library goes.
#include "NuCommon/ExtensionLibraryStart.h"
#include "contextmenu/RightClickMenu.h"
#include "Platform/Com/ComModule.h"
#include "Platform/Com/Exports.h"
#include "Platform/Win32/Module.h"

namespace {

const GUID kAppId = {0x7A93F78A, 0xE606, 0x4865, {0x9A, 0x65, 0x98, 0xB1, 0x0F, 0x61, 0x9F, 0x5D}};
const CLSID CLSID_RightClickMenu = {0x25B296F9, 0x2EDD, 0x4F50, {0xBF, 0x8E, 0x80, 0x40, 0x95, 0x86, 0x46, 0x00}};
constexpr UINT kModuleScript = 101;
constexpr UINT kRightClickMenuScript = 106;

HMODULE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

Platform::ComModule g_module(kAppId, kModuleScript,
                             {{&CLSID_RightClickMenu, kRightClickMenuScript, &CRightClickMenu::Create}});

// The library's start at its first use (NuUtility::ExtensionLibraryStart).
class CPCContextMenuApp : public NuUtility::ExtensionLibraryStart {
 public:
  CPCContextMenuApp() { g_module.Initialize(ThisModule()); }
};

CPCContextMenuApp g_app;

}  // namespace

KD_COM_SERVER_EXPORTS(g_module, g_app)
