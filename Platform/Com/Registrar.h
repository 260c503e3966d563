// Registration scripts: the keys and values a server writes into the
// registry when it is registered and takes away when it is unregistered.
//
//   HKCR
//   {
//     NoRemove CLSID
//     {
//       ForceRemove {GUID} = s 'Description'
//       {
//         InprocServer32 = s '%MODULE%'
//         {
//           val ThreadingModel = s 'Apartment'
//         }
//       }
//     }
//   }
//
// Root keys: HKCR, HKCU, HKLM (and their HKEY_ names). A key is a word or a
// quoted name ('' stands for a quote), optionally "= s 'text'" or
// "= d NUMBER" as its default value, then its block. "val NAME = ..." sets a
// named value. Flags: ForceRemove (the key is deleted with its tree before
// it is written, and on unregistering), NoRemove (never deleted), Delete
// (deleted on registering, left alone on unregistering); a plain key is
// deleted on unregistering when it has no subkeys left. %NAME% is replaced
// from the replacements in names and values; %% is a percent sign.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Win32/Types.h"

namespace Platform {

using RegistrarReplacements = std::vector<std::pair<std::u16string, std::u16string>>;

struct RegistrarOptions {
  bool registering = true;
  // HKCR stands for HKCU\Software\Classes.
  bool perUser = false;
  RegistrarReplacements replacements;
};

// S_OK; DISP_E_EXCEPTION (0x80020009) for a script that cannot be read
// (nothing is written then); the registry's failure as an HRESULT, the
// writes before it kept. Unregistering a key that is not there is no failure.
HRESULT RunRegistrarScript(std::u16string_view script, const RegistrarOptions& options);

// A script resource of type "REGISTRY" of the module (its bytes UTF-8, or
// UTF-16LE with a byte-order mark); false when there is none.
bool LoadRegistrarScript(HMODULE module, UINT resource, std::u16string* script);

}  // namespace Platform
