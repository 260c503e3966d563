// The registry of the built-in developer test cases, in the order the
// general test dialog lists them; filled once, before the program starts.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Platform/MFC/CString.h"

namespace UnitTest {

struct TestCase {
  std::function<std::u16string()> Run;
  CString Name;
};

// Read-only after static initialisation; the index is the dialog's row.
extern const std::vector<TestCase> TestList;

// "5초 로딩": five one-second steps behind a progress dialog.
std::u16string DealyFunc();

}  // namespace UnitTest
