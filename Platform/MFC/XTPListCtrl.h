// The toolkit's list control: here the class library's list view as is.
#pragma once

#include "Platform/MFC/ListCtrl.h"

class CXTPListCtrl : public CListCtrl {};
