// The upgrader's only logging: each line goes to the log pipe as one record.
#pragma once

#include <string>

// The text is UTF-8; bytes that are not become U+FFFD.
void LogInfo(const std::string& text);
void LogError(const std::string& text);
