// The reporter's log lines, through the log SDK's application logger.
#pragma once

#include "Platform/MFC/CString.h"

namespace ReportLog {
void Error(const CString& text);
void Warning(const CString& text);
void Info(const CString& text);
void Fatal(const CString& text);
}  // namespace ReportLog
