// What the report jobs send: the product's report folders validated,
// copied into a work folder with the kernel's module list, packed and
// uploaded, and the work folder and zip removed again.
#pragma once

#include <vector>

#include "Platform/MFC/CString.h"

class COrbReporterApp;

// The report folders, each with its trailing "\": the product folder's
// "Logs", "Accounts", "Dump" and "migration".
CString ReportLogsFolder();
CString ReportAccountsFolder();
CString ReportDumpFolder();
CString ReportMigrationFolder();

// True when every file below the folder (ending in "\") has one of the
// extensions (with their dot, letter case counts) and every ".dmp" file is
// a minidump.
bool ValidatePathFiles(const CString& folder, const std::vector<CString>& allowed);
// True when the file begins with the minidump signature "MDMP".
bool ValidateDumpFile(const CString& path);

// A name that can stand as a file name: not empty, not "." or "..", no
// control character and none of \ / : * ? " < > | % $ `.
bool IsPlainFileName(const CString& name);
// The last segment of the URL (after its last "/"); empty without one.
CString LastUrlSegment(const CString& url);

// Writes the kernel's module list to "drvlst.txt" in the Logs folder (empty
// when the kernel has none to read); false when the file cannot be written.
bool WriteDriverList(const CString& logsFolder);

bool UploadLogData(COrbReporterApp& app, const CString& url, const CString& productFolder);
bool UploadDumpData(COrbReporterApp& app, const CString& programFileName, const CString& url);
