/*
 * Tells from a program's path and the old and new file names whether a rename is an editor's
 * backup step. The program is tested first and picks the name pattern; folders play no part. The
 * file manager and copy tool are compared by whole path, the editors by a part of their path.
 */
#include "NuExplorer/FileManager/EditSaveRules.h"

#include <regex>
#include <string>

#include "OrbCommon/PathText.h"
#include "OrbCommon/SystemFolders.h"
#include "Platform/Text/CodePage.h"

namespace {

// Without a backslash ReverseFind gives -1, and Mid(0) returns the whole text.
CString NameOf(const CString& path) { return path.Mid(path.ReverseFind(u'\\') + 1); }

CString ExtensionOf(const CString& name) {
  const int dot = name.ReverseFind(u'.');
  return dot < 0 ? CString() : name.Mid(dot + 1);
}

// Cuts at the last dot: "plan.v2.dwg" gives "plan.v2".
CString BaseOf(const CString& name) {
  const int dot = name.ReverseFind(u'.');
  return dot < 0 ? name : name.Left(dot);
}

// Unlike the whole-path comparisons, this one respects case.
bool Has(const CString& owner, const char16_t* part) { return owner.Find(part) >= 0; }

bool ExtensionIs(const CString& name, std::initializer_list<const char16_t*> extensions) {
  const CString extension = ExtensionOf(name);
  for (const char16_t* e : extensions)
    if (OrbCommon::IsEqualNoCase(extension, e)) return true;
  return false;
}

// The pattern must cover the whole text, not just a part of it.
bool FullMatch(const CString& text, const char* pattern) {
  return std::regex_match(Platform::Utf16ToUtf8(text.View()), std::regex(pattern));
}

// T = head + S with S matching the pattern; head must be a proper prefix.
bool SuffixMatches(const CString& head, const CString& to, const char* pattern) {
  // "a.ai" to "a.ai.bak1234abcd" leaves ".bak1234abcd" for the pattern. The head must agree in
  // case too.
  if (to.GetLength() <= head.GetLength() || to.Left(head.GetLength()) != head) return false;
  return FullMatch(to.Mid(head.GetLength()), pattern);
}

// Accepts for instance "cat.png" to "cat.png~RF1a2b3c.TMP".
bool ImageEditorBackup(const CString& from, const CString& to) {
  return ExtensionIs(from, {u"jpg", u"png"}) && SuffixMatches(from, to, "~RF[a-z0-9]{6,7}[.]TMP");
}

}  // namespace

bool IsEditorBackupRename(const CString& owner, const CString& fromPath, const CString& toPath) {
  const CString from = NameOf(fromPath);
  const CString to = NameOf(toPath);
  if (OrbCommon::IsEqualNoCase(owner, OrbCommon::GetExplorerExePath())) return ImageEditorBackup(from, to);
  if (Has(owner, u"\\Microsoft Office")) {
    // The new name alone decides here, such as "1A2B3C4D.tmp"; the old one is not looked at.
    if (Has(owner, u"\\EXCEL.EXE") || Has(owner, u"\\POWERPNT.EXE")) return FullMatch(to, "[A-Z0-9]{7,8}[.]tmp");
    if (Has(owner, u"\\WINWORD.EXE")) return FullMatch(to, "~WRL[0-9]{4}[.]tmp");
    return false;
  }
  if (Has(owner, u"\\Adobe\\")) {
    if (Has(owner, u"\\Illustrator.exe"))
      return ExtensionIs(from, {u"ai"}) && SuffixMatches(from, to, ".bak[a-z0-9]{8}");
    if (Has(owner, u"\\Adobe Premiere Pro.exe"))
      return ExtensionIs(from, {u"prproj"}) &&
             SuffixMatches(BaseOf(from), to,
                           "~[a-z0-9]{8}-[a-z0-9]{4}-[a-z0-9]{4}-[a-z0-9]{4}-[a-z0-9]{12}");
    return false;
  }
  // "plan.dwg" must become exactly "plan.bak".
  if (Has(owner, u"\\Autodesk\\"))
    return Has(owner, u"\\acad.exe") && ExtensionIs(from, {u"dwg"}) && to == BaseOf(from) + u".bak";
  if (Has(owner, u"\\paintdotnet.exe")) return ImageEditorBackup(from, to);
  return false;
}

bool IsExplorerOrRobocopy(const CString& owner) {
  return OrbCommon::IsEqualNoCase(owner, OrbCommon::GetExplorerExePath()) ||
         OrbCommon::IsEqualNoCase(owner, OrbCommon::GetRobocopyExePath());
}

bool IsPhotoshopDocumentDelete(const CString& owner, const CString& path) {
  return Has(owner, u"\\Adobe\\") && Has(owner, u"\\Photoshop.exe") && ExtensionIs(NameOf(path), {u"psd"});
}
