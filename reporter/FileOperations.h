// Copying, deleting and packing the report folders. Every failure is
// logged at error level; nothing is shown.
#pragma once

#include "Platform/MFC/CString.h"

// Copies a file or folder (with its contents; links as links) into the
// destination folder, which is made (one level) when missing; under its own
// name, or under newName when one is given.
bool OrbRCopyFile(const CString& source, const CString& destinationFolder, const CString& newName = CString());
// Deletes a file or folder for good (links removed, never followed).
bool OrbRDeleteFile(const CString& path);
// Packs the folder itself (its name the archive's top entry) into the zip.
bool OrbRCompressFile(const CString& sourceFolder, const CString& zipPath);
// Packs the folder's contents (not the folder) into the zip.
bool CompressFolder(const CString& folder, const CString& zipPath);
