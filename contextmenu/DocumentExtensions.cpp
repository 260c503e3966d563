/*
 * Compares the extension with a fixed list, one entry at a time; the dot counts, so "pdf" fails
 * where ".pdf" matches.
 */
#include "contextmenu/DocumentExtensions.h"

#include <string_view>

bool IsOfficeExtension(const CString& extension) {
  constexpr std::u16string_view kExtensions[] = {u".ppt",  u".pptx", u".xls", u".xlsx", u".doc",  u".docx", u".hwp",
                                                 u".hwpx", u".pdf",  u".csv", u".txt",  u".cell", u".show"};
  for (std::u16string_view known : kExtensions)
    if (extension.View() == known) return true;
  return false;
}
