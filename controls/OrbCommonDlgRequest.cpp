/*
 * Empties the text fields of a message request and leaves its numbers unchanged.
 */
#include "controls/OrbCommonDlgRequest.h"

void OrbCommonDlgRequest::Clear() {
  for (CString* text : {&Message, &IconPath, &Headline, &Note, &ItemName, &ItemSuffix, &Caption}) text->Empty();
}
