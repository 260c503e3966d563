// An event's answer: the result code stored in its parameters and returned.
#pragma once

#include "Platform/Win32/Types.h"

template <class Params>
INT Answer(Params* e, INT code) {
  e->ResultCode = code;
  return code;
}
