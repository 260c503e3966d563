// Whether a zip entry's name stays inside the folder it is unpacked into.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

// False for an empty name, one with a NUL, a backslash or a colon (a drive
// "C:", a scheme "ab:/"), an absolute one, one in the home folder ("~/")
// and one with a ".." part.
bool IsSafeZipEntryName(const std::string& name);

// Reads the zip's directory from `archive`: the first entry that may not be
// unpacked (a name IsSafeZipEntryName refuses, a link), or the sizes the
// directory declares adding up to more than `limit` bytes, as a text for
// the log; empty when the whole zip may be unpacked. Poco's exceptions for
// a damaged zip pass through.
std::string RefusedZipEntry(std::istream& archive, std::uint64_t limit);
