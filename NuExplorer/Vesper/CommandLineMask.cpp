#include "NuExplorer/Vesper/CommandLineMask.h"

namespace Vesper {

namespace {

// Where an address's query ends: a blank, a quote or its fragment.
bool EndsQuery(char16_t c) { return c == u' ' || c == u'\t' || c == u'"' || c == u'#'; }

}  // namespace

CString MaskCommandLineForLog(const CString& commandLine) {
  const std::u16string_view text(commandLine.GetString(), commandLine.GetLength());
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t scheme = text.find(u"://", i);
    if (scheme == std::u16string_view::npos) break;
    std::size_t query = scheme + 3;
    while (query < text.size() && !EndsQuery(text[query]) && text[query] != u'?') ++query;
    out.append(text.substr(i, query - i));
    i = query;
    if (query >= text.size() || text[query] != u'?') continue;
    // Inside the query: keep names and separators, mask values.
    bool inValue = false;
    // Makes a value of any length give a single "***", hiding its length too; an empty value stays
    // empty. A further "=" belongs to the value, so "k=a=b" becomes "k=***".
    bool masked = false;
    for (; i < text.size() && !EndsQuery(text[i]); ++i) {
      const char16_t c = text[i];
      if (c == u'&' || c == u'?') {
        inValue = false;
        out.push_back(c);
      } else if (c == u'=' && !inValue) {
        inValue = true;
        masked = false;
        out.push_back(c);
      } else if (inValue) {
        if (!masked) out.append(u"***");
        masked = true;
      } else {
        out.push_back(c);
      }
    }
  }
  out.append(text.substr(i));
  return CString(out.c_str(), static_cast<int>(out.size()));
}

}  // namespace Vesper
