// Whether a server path lies on the branch of one of the drive's localized
// root folders: the received shares and the certificate folder.
#pragma once

#include "OrbFileSystem/WinPath.h"

using OrbFileSystem::WinPath;

// The two paths agree name by name (ASCII case ignored) up to the end of
// the shorter one; an empty path agrees with nothing. So a root, everything
// below it and the folders above it share its branch.
bool IsSameBranch(const WinPath& a, const WinPath& b);
// The path is the received-shares folder of the current UI language, lies
// below it or above it.
bool IsInReceivedSharesBranch(const WinPath& serverPath);
// The path is the certificate folder of the current UI language or lies
// below it.
bool IsCertificateFolderPath(const WinPath& serverPath);
