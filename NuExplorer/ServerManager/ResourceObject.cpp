/*
 * Derives names and server spellings from path text alone, without asking the server.
 */
#include "NuExplorer/ServerManager/ResourceObject.h"

void CResourceObject::SetResourceID(CString resourceId) {
  id = resourceId;
  isIdSet = 1;
}

CString CResourceObject::GetFileName() const {
  if (path == u"\\") return CString();
  CString name = path;
  if (name.GetLength() > 0 && name[name.GetLength() - 1] == u'\\') name.Truncate(name.GetLength() - 1);
  name.Replace(u'/', u'\\');
  return name.Mid(name.ReverseFind(u'\\') + 1);
}

// The likelier spelling comes first: /a.txt before /a.txt/, but /Docs/ before /Docs.
std::pair<CString, CString> MakePathCandidates(CString serverPath) {
  serverPath.TrimRight(u'/');
  if (serverPath.IsEmpty()) return {u"/", u"/"};
  CString last = serverPath;
  last.Replace(u'\\', u'/');
  last = last.Mid(last.ReverseFind(u'/') + 1);
  const int dot = last.ReverseFind(u'.');
  const bool fileLike = dot >= 0 && dot + 1 < last.GetLength();
  if (fileLike) return {serverPath, serverPath + u"/"};
  return {serverPath + u"/", serverPath};
}
