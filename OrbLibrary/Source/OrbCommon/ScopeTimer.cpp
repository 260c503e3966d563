/*
 * Logs the start and end of a scope. The constructor takes the tick count before writing its line,
 * so the time reported by the destructor includes that write.
 */
#include "OrbCommon/ScopeTimer.h"

#include "OrbCommon/LegacyLog.h"
#include "Platform/Win32/Tick.h"

namespace OrbCommon {

CScopeTimer::CScopeTimer(CString tag, CString name)
    : m_tag(tag.IsEmpty() ? CString(_T("Global")) : tag), m_name(name), m_start(GetTickCount()) {
  // Passed through "%s" so that a percent sign in the name is not read as a format.
  WriteLog(m_tag, _T("%s"), (m_name + _T(" Enter")).GetString());
}

CScopeTimer::~CScopeTimer() {
  DWORD elapsed = GetTickCount() - m_start;  // unsigned: right across the wrap
  CString text = m_name + _T(" Leave(");
  text.AppendFormat(_T("%u"), elapsed);
  text += _T("ms)");
  WriteLog(m_tag, _T("%s"), text.GetString());
}

}  // namespace OrbCommon
