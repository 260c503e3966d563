/*
 * Looks for a free path by asking the file system about one candidate after another, numbering
 * from 2. Nothing is created or reserved, so the result is free only at the moment of the check.
 */
#include "OrbCommon/UniquePath.h"

#include "OrbCommon/PathUtil.h"

namespace OrbCommon {

UniquePath MakeUniquePath(CString folder, CString name) {
  while (!folder.IsEmpty() && folder[folder.GetLength() - 1] == u'\\') folder.Delete(folder.GetLength() - 1);
  const int dot = name.ReverseFind(u'.');
  // A leading dot starts no extension: ".profile" has its dot at 0 and becomes ".profile (2)".
  const bool hasExtension = dot > 0;
  const CString stem = hasExtension ? name.Left(dot) : name;
  const CString extension = hasExtension ? name.Mid(dot + 1) : CString();

  UniquePath out;
  out.name = name;
  out.path = folder + u"\\" + name;
  for (int n = 2; IsPathExist(out.path); ++n) {
    if (hasExtension)
      out.name.Format(u"%s (%d).%s", stem.GetString(), n, extension.GetString());
    else
      out.name.Format(u"%s (%d)", stem.GetString(), n);
    out.path = folder + u"\\" + out.name;
    out.number = n;
  }
  return out;
}

}  // namespace OrbCommon
