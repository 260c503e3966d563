// Recognition of editors' save-by-rename steps: which program renamed a
// document to its backup name, and which programs' renames never count as
// an editor's.
#pragma once

#include "Platform/MFC/CString.h"

// True when the rename of `from` to `to` (same folder) by the program at
// `owner` (drive-letter form) is that program's backup step of a save.
bool IsEditorBackupRename(const CString& owner, const CString& from, const CString& to);
// The file manager's or the copy tool's own program (whole paths, case ignored).
bool IsExplorerOrRobocopy(const CString& owner);
// The image editor's delete of its document during a save (.psd).
bool IsPhotoshopDocumentDelete(const CString& owner, const CString& path);
