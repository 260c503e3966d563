// Progress records of running transfers, found by a text key that names the
// transfer, for code that did not start it. Records stay until the process
// ends, so the pointers handed out stay valid.
#pragma once

#include "OrbNetwork/SessionResult.h"
#include "Platform/MFC/CString.h"

// A new record whose first field holds the total size; the key maps to it
// from now on (a record the key named before stays valid).
OrbNetwork::CTransferState* AddTransferState(CString key, INT64 totalSize);
// The record the key maps to (case-sensitive), or null.
OrbNetwork::CTransferState* FindTransferState(CString key);
