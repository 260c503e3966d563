// The shell's file operation object for copies and deletions:
// IFileOperation over shell items made from parsing names. A copy places the
// item in the destination folder under its own name (or the new name); a
// folder is copied with its contents, an existing file of that name is
// replaced, and symbolic links are copied as links, never followed. A deletion with FOF_ALLOWUNDO moves
// the item into the freedesktop trash (the home trash on the home file
// system, else "$topdir/.Trash-$uid"), with its ".trashinfo" record; when
// no trash can take it the operation fails and nothing is deleted. Without
// FOF_ALLOWUNDO the item is deleted for good; a folder is deleted with its
// contents, and symbolic links are removed themselves, never followed.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "Platform/Shell/Com.h"
#include "Platform/Shell/ShellItem.h"
#include "Platform/Shell/Unknown.h"
#include "Platform/Win32/Types.h"

#define FOF_SILENT 0x0004u
#define FOF_NOCONFIRMATION 0x0010u
#define FOF_ALLOWUNDO 0x0040u
#define FOF_NOERRORUI 0x0400u

class IFileOperation : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override;
  HRESULT SetOperationFlags(DWORD flags);
  // The sink is not used (no progress is reported).
  HRESULT DeleteItem(IShellItem* item, void* sink);
  // newName null: the item's own name. The sink is not used.
  HRESULT CopyItem(IShellItem* item, IShellItem* destinationFolder, LPCWSTR newName, void* sink);
  // Carries out the queued operations in order; the first failure ends it.
  HRESULT PerformOperations();
  HRESULT GetAnyOperationsAborted(BOOL* aborted);

 private:
  ~IFileOperation() override;

  struct Operation {
    IShellItem* item;
    IShellItem* destination;  // null for a deletion
    std::string newName;
  };
  DWORD m_flags = 0;
  std::vector<Operation> m_items;
  bool m_aborted = false;
};

extern const CLSID CLSID_FileOperation;
extern const IID IID_IFileOperation;

// A shell item for an existing path (Windows form); 0x80070002 when it is
// missing (also when a folder on the way is).
HRESULT SHCreateItemFromParsingName(LPCWSTR path, void* bindContext, REFIID iid, void** item);

namespace Platform {
// The trash folder ("…/Trash" or "$topdir/.Trash-$uid") that would take the
// native path, made when missing; empty (with the Win32 error set) when
// none can.
std::string TrashFolderFor(const std::string& native);
}  // namespace Platform
