// The class-library surface of the platform layer.
#pragma once

#include "Platform/MFC/CString.h"
