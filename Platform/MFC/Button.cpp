/*
 * Supplies the run-time class data for CButton and CStatic, with CWnd as their base.
 */
#include "Platform/MFC/Button.h"

IMPLEMENT_DYNAMIC(CButton, CWnd)
IMPLEMENT_DYNAMIC(CStatic, CWnd)
