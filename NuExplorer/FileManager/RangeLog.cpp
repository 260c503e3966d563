/*
 * Records written byte ranges as a short sorted list, merging neighbours on every Add. The prefix
 * and the text description are read from that list, and each public method takes m_Lock, which is
 * why Describe uses PrefixLocked.
 */
#include "NuExplorer/FileManager/RangeLog.h"

#include <algorithm>

void CRangeLog::Add(std::int64_t start, std::int64_t length) {
  OrbCommon::CLockGuard guard(&m_Lock);
  // An equal start goes after the ranges already there.
  auto at = std::upper_bound(m_Ranges.begin(), m_Ranges.end(), start,
                             [](std::int64_t s, const Range& r) { return s < r.start; });
  m_Ranges.insert(at, Range{start, length});
  for (std::size_t i = 0; i < m_Ranges.size(); ++i) {
    Range& r = m_Ranges[i];
    // "<=" also joins ranges that merely touch. With 0+10 and 20+10 stored, adding 10+10 leaves
    // the single range 0+30.
    while (i + 1 < m_Ranges.size() && m_Ranges[i + 1].start <= r.start + r.length) {
      const std::int64_t end = m_Ranges[i + 1].start + m_Ranges[i + 1].length;
      // A range lying inside the current one must not shorten it.
      if (end > r.start + r.length) r.length = end - r.start;
      m_Ranges.erase(m_Ranges.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
  }
}

void CRangeLog::Clear() {
  OrbCommon::CLockGuard guard(&m_Lock);
  m_Ranges.clear();
}

std::int64_t CRangeLog::PrefixLocked() const {
  // The list is sorted and merged, so only the first range can start at 0 and its length is the
  // whole prefix.
  return !m_Ranges.empty() && m_Ranges.front().start == 0 ? m_Ranges.front().length : 0;
}

std::int64_t CRangeLog::WrittenPrefix() {
  OrbCommon::CLockGuard guard(&m_Lock);
  return PrefixLocked();
}

std::vector<CRangeLog::Range> CRangeLog::Ranges() {
  OrbCommon::CLockGuard guard(&m_Lock);
  return m_Ranges;
}

CString CRangeLog::Describe() {
  OrbCommon::CLockGuard guard(&m_Lock);
  CString text;
  text.Format(u"Origin Size: %I64d\r\n", PrefixLocked());
  for (const Range& r : m_Ranges) {
    CString line;
    line.Format(u"Start:%I64d, End:%I64d\r\n", r.start, r.start + r.length);
    text += line;
  }
  return text;
}
