// One header line of a response as libcurl hands it over.
#pragma once

#include <string>

// The name in lower case and the value without surrounding blanks (a value
// may hold colons); false for a line without a colon.
bool SplitResponseHeaderLine(const std::string& line, std::string& name, std::string& value);
