// KelmoDriveOverlayIcon: the in-process server of the six overlay
// identifiers, on the same module, application object and exports as the
// context-menu library.
#include "NuCommon/ExtensionLibraryStart.h"
#include "overlayicon/OverlayIdentifiers.h"
#include "Platform/Com/ComModule.h"
#include "Platform/Com/Exports.h"
#include "Platform/Win32/Module.h"

namespace {

const GUID kAppId = {0x9C2A7E62, 0xF26C, 0x44E0, {0xBD, 0xC4, 0x8B, 0x9E, 0x37, 0xF2, 0x22, 0x21}};
const CLSID CLSID_LockOverlayIcon = {0x0271CD2C, 0x160E, 0x4AC9, {0x83, 0xAF, 0xFE, 0x75, 0x8C, 0xCD, 0x43, 0x2C}};
const CLSID CLSID_ReadonlyOverlayIcon = {0xB84A0321, 0xE38D, 0x4D02, {0x86, 0x77, 0x6B, 0x92, 0xB3, 0xCC, 0xD1, 0x62}};
const CLSID CLSID_MemberReceivedOverlayIcon = {
    0x7E78B7FC, 0x4C7C, 0x4BD0, {0x9D, 0xAD, 0xB3, 0xAD, 0x17, 0x33, 0x99, 0x40}};
const CLSID CLSID_MemberSharedOverlayIcon = {
    0xA1B45D9D, 0xD316, 0x4E81, {0xA8, 0xC2, 0x04, 0x2E, 0x43, 0x1A, 0xAF, 0x7D}};
const CLSID CLSID_UrlShareOverlayIcon = {0x4D488FC2, 0xEC3C, 0x498C, {0x87, 0xA7, 0x8D, 0xAD, 0xDA, 0x05, 0x37, 0x30}};
const CLSID CLSID_AccessRestrictionOverlayIcon = {
    0xC9D0E1F2, 0xA3B4, 0x6C7D, {0x0E, 0x1F, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E, 0x8F}};

constexpr UINT kModuleScript = 101;

// Finds the library by the address of its own code, since a null module name would give the
// program that loaded it. The handle is not counted and must not be freed.
HMODULE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

// Each row ties a class id to a number for the module and to a creator. The creator's second
// argument is the icon, which GetOverlayInfo reports negated, and is separate from the row's
// number: the lock overlay has 116 and 214. The kind selects the rule in OverlayApplies, so kind
// and icon must be changed together.
Platform::ComModule g_module(
    kAppId, kModuleScript,
    {
        {&CLSID_LockOverlayIcon, 116, &COverlayIdentifier::Create<OverlayKind::kLock, 214>},
        {&CLSID_ReadonlyOverlayIcon, 115, &COverlayIdentifier::Create<OverlayKind::kReadonly, 213>},
        {&CLSID_MemberReceivedOverlayIcon, 114, &COverlayIdentifier::Create<OverlayKind::kMemberReceived, 212>},
        {&CLSID_MemberSharedOverlayIcon, 113, &COverlayIdentifier::Create<OverlayKind::kMemberShared, 211>},
        {&CLSID_UrlShareOverlayIcon, 111, &COverlayIdentifier::Create<OverlayKind::kUrlShare, 209>},
        {&CLSID_AccessRestrictionOverlayIcon, 217,
         &COverlayIdentifier::Create<OverlayKind::kAccessRestriction, 218>},
    });

// The library's start at its first use (NuUtility::ExtensionLibraryStart).
class CPCOverlayIconApp : public NuUtility::ExtensionLibraryStart {
 public:
  CPCOverlayIconApp() { g_module.Initialize(ThisModule()); }
};

// Must stay below g_module: objects in one source file are constructed in the order of their
// definitions, and this constructor already calls g_module.Initialize.
CPCOverlayIconApp g_app;

}  // namespace

// Placed outside the unnamed namespace, because functions declared inside it would have internal
// linkage and could not be exported.
KD_COM_SERVER_EXPORTS(g_module, g_app)
