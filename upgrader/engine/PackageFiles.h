// The files of one package in the work folder: the package P, its working
// file P + ".tmp", its signature P + ".sig", the manifest and the resume
// file beside it.
#pragma once

#include <cstdint>
#include <string>

// The folder of P (up to its last "\" or "/") followed by the manifest's name.
std::u16string GetManifestPath(const std::u16string& packagePath);
// Deletes each of the package's files on its own; one that exists and cannot
// be deleted is logged. Nothing for an empty path.
void DeleteInstallerFiles(const std::u16string& packagePath);
// Cuts an existing file to `length` bytes.
bool TruncateFile(const std::u16string& path, std::int64_t length);
