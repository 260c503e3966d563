// Queries into the open file-manager views of the test folder.
#include <chrono>

#include "NuExplorer/UnitTest/BuiltInCases.h"
#include "OrbCommon/ShellUtil.h"
#include "OrbLog/OrbLog.h"

namespace UnitTest {

namespace {

constexpr char16_t kSizesFolder[] = u"D:\\01. Test Set\\03. 크기 별 테스트 파일";

// Uses the steady clock, so a change of the system time cannot distort the result. Fractions are
// cut off: 1999.9 ms gives 1999.
std::int64_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The key's text form: format identifier and property id, at most 50 characters.
std::string KeyText(const PROPERTYKEY& key) {
  const GUID& g = key.fmtid;
  // Doubled braces print as single ones. The identifier with its braces takes 38 characters, so a
  // property id of 10 makes a text of 41.
  std::string text = fmt::format("{{{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}}} {}", g.Data1,
                                 g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
                                 g.Data4[6], g.Data4[7], key.pid);
  if (text.size() > 50) text.resize(50);
  return text;
}

}  // namespace

std::u16string ShellSortOrderCase() {
  // Declared before the loop so that it is destroyed last, after the query's result is gone.
  OrbCommon::CComInitializer com;
  for (const auto& window : OrbCommon::GetExplorerSortColumns(kSizesFolder)) {
    // The columns are logged in the order the window gives them. Ascending needs a direction above
    // 0; other values log as Descending.
    for (const SORTCOLUMN& column : window)
      OrbLogger(u"Debug").Info("{}, {}", column.direction > 0 ? "Ascending" : "Descending", KeyText(column.propkey));
  }
  return u"Test Done";
}

std::u16string ExplorerItemsCase() {
  const auto start = std::chrono::steady_clock::now();
  // The start time is taken just before this call and read again after it, so the figure covers
  // the query and not the caller's work.
  const auto pages = OrbCommon::GetExplorerItemNames(kSizesFolder);
  return ToString<std::u16string>(fmt::format("Test Done({}ms), Item Count: {}", MillisecondsSince(start), pages.size()));
}

std::u16string ExplorerNextItemsCase() {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::u16string> items;
  // Items are pulled one at a time until Next answers empty. The measured time spans the creation
  // of next and the whole loop, so work done lazily inside Next is counted too.
  auto next = OrbCommon::NextItemsInExplorerView(std::u16string(kSizesFolder) + u"\\TEST_128MB.dat", 15u);
  while (auto item = next.Next()) items.push_back(std::move(*item));
  return ToString<std::u16string>(fmt::format("Test Done({}ms), Item Count: {}", MillisecondsSince(start), items.size()));
}

}  // namespace UnitTest
