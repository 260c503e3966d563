/*
 * Keeps settings as an ordered set of entries and converts them to and from INI text. Parse
 * inserts entries and Serialize walks the set once; as the order groups the entries of a section,
 * its header is written once. The getters and SetString look entries up through Find, which takes
 * no lock itself and so needs its caller to hold it.
 */
#include "NuExplorer/Settings/INISettingStructure.h"

#include <string_view>

#include "Platform/Text/CodePage.h"

namespace OrbSettingsMgr {

// The value is compared last, so entries sharing section and key are neighbours with the smallest
// value first; Find relies on this.
bool SettingEntryOrder::operator()(const SettingEntry& a, const SettingEntry& b) const {
  if (int c = a.section.Str().compare(b.section.Str()); c != 0) return c < 0;
  if (int c = a.key.Str().compare(b.key.Str()); c != 0) return c < 0;
  return a.value.Str() < b.value.Str();
}

INISettingStructure::INISettingStructure() : m_pRawText(nullptr), m_nRawLength(0), m_storeLock(CString()) {}

INISettingStructure::~INISettingStructure() = default;

int INISettingStructure::Parse() {
  OrbCommon::CLockGuard guard(&m_storeLock);
  if (m_pRawText == nullptr || m_nRawLength <= 0) return 0;
  const std::u16string text = Platform::AnsiToUtf16(
      std::string_view(reinterpret_cast<const char*>(m_pRawText), static_cast<std::size_t>(m_nRawLength)));

  std::u16string section;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // CR and LF each end a line, so "\r\n" yields an extra empty line, which the end > pos test
    // skips.
    std::size_t end = text.find_first_of(u"\r\n", pos);
    if (end == std::u16string::npos) end = text.size();
    if (end > pos) {
      const std::u16string_view line(text.data() + pos, end - pos);
      if (line.front() == u'[') {
        // Drops the first and last character: "[General]" has 9, and substr(1, 7) gives "General".
        // A lone "[" clears the section, so entries are dropped until the next header.
        section = line.size() < 2 ? std::u16string() : std::u16string(line.substr(1, line.size() - 2));
      } else {
        // Only the first "=" splits, so "a=b=c" gives key "a" and value "b=c".
        const std::size_t eq = line.find(u'=');
        const std::u16string_view key = eq == std::u16string_view::npos ? std::u16string_view() : line.substr(0, eq);
        const std::u16string_view value =
            eq == std::u16string_view::npos ? std::u16string_view() : line.substr(eq + 1);
        if (!section.empty() && !key.empty())
          m_entries.insert({CString(std::u16string(value)), CString(std::u16string(key)), CString(section)});
      }
    }
    pos = end + 1;
  }
  return 1;
}

CString INISettingStructure::Serialize() const {
  OrbCommon::CLockGuard guard(&m_storeLock);
  std::u16string out;
  const std::u16string* written = nullptr;
  for (const SettingEntry& e : m_entries) {
    if (written == nullptr ? !e.section.IsEmpty() : *written != e.section.Str()) {
      out += u"[" + e.section.Str() + u"]\r\n";
      written = &e.section.Str();
    }
    out += e.key.Str() + u"=" + e.value.Str() + u"\r\n";
  }
  return CString(std::move(out));
}

const SettingEntry* INISettingStructure::Find(const CString& section, const CString& key) const {
  // An empty value sorts before all others, so lower_bound lands on the first entry of this
  // section and key, if there is one.
  auto it = m_entries.lower_bound(SettingEntry{CString(), key, section});
  if (it == m_entries.end() || it->section.Str() != section.Str() || it->key.Str() != key.Str()) return nullptr;
  return &*it;
}

int INISettingStructure::GetBool(CString section, CString key, int defaultValue) const {
  OrbCommon::CLockGuard guard(&m_storeLock);
  const SettingEntry* e = Find(section, key);
  if (e == nullptr) return defaultValue;
  // The default covers only a missing entry: a stored "yes" reads as 0 even when the default is 1.
  return e->value.Str() == u"true" || e->value.Str() == u"Y" ? 1 : 0;
}

CString INISettingStructure::GetString(CString section, CString key, CString defaultValue) const {
  OrbCommon::CLockGuard guard(&m_storeLock);
  const SettingEntry* e = Find(section, key);
  return e == nullptr ? defaultValue : e->value;
}

void INISettingStructure::SetBool(CString section, CString key, int value) {
  SetString(std::move(section), std::move(key), CString(value != 0 ? u"true" : u"false"));
}

void INISettingStructure::SetString(CString section, CString key, CString value) {
  OrbCommon::CLockGuard guard(&m_storeLock);
  // Set elements cannot be changed in place without upsetting the order, so the old entry is
  // erased and a new one inserted.
  if (const SettingEntry* e = Find(section, key)) m_entries.erase(m_entries.find(*e));
  m_entries.insert({std::move(value), std::move(key), std::move(section)});
}

}  // namespace OrbSettingsMgr
