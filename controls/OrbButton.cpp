/*
 * Supplies the run-time class information for a CButton subclass.
 */
#include "controls/OrbButton.h"

IMPLEMENT_DYNAMIC(COrbButton, CButton)
