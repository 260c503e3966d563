// File extensions for MIME types.
#pragma once

#include <string>
#include <utility>
#include <vector>

// The extension, without a dot, of the first table entry whose MIME type
// equals the argument without regard to ASCII case; empty when none does.
std::string ExtensionForMimeType(const std::string& mimeType);

// The table: (extension, MIME type) pairs in lookup order.
const std::vector<std::pair<std::string, std::string>>& MimeTypeTable();
