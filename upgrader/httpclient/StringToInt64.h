// A whole text read as one decimal 64-bit number.
#pragma once

#include <cstdint>
#include <string>

// Leading white space and a sign are allowed, nothing after the digits;
// otherwise std::invalid_argument with "Invalid input: " and the text.
std::int64_t StringToInt64(const std::string& text);
