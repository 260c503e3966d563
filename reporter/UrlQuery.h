// Query values for the report server's addresses: UTF-8, every byte but
// the unreserved characters (letters, digits, "-", ".", "_", "~")
// percent-encoded, so that a plain value stands unchanged.
#pragma once

#include "Platform/MFC/CString.h"

CString QueryValue(const CString& value);
