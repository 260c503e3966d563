// The drive's node of a client path, made when it has none.
#pragma once

#include "Platform/MFC/CString.h"

class CDrive;
class CNode;

// Under the node map's lock: the node of the path, or a new node of the
// drive inserted for it.
CNode* FindOrAddNode(CDrive& drive, const CString& path);
