// The custom service library's three entry points, as functions on texts:
// a JSON request in, a compact JSON reply out (written only when the
// request could be read), and the entry point's result.
#pragma once

#include "Platform/MFC/CString.h"

int CbfsInstallRequest(CStringA request, CStringA& reply);
int CbfsUninstallRequest(CStringA request, CStringA& reply);
int ShellExecuteRequest(CStringA request, CStringA& reply);
