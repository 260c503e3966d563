/*
 * Turns a file extension into the relative path of its icon by joining a fixed image root, a
 * folder for the display scale and an image name from a static table. The extension is lower-cased
 * before the search, which compares exactly, and one the table lacks gets the generic icon.
 * Nothing here checks that the image exists.
 */
#include "NuCommon/FileIconPath.h"

#include <initializer_list>
#include <string_view>

#include "OrbLibrary/Source/OrbCommon/JsonUtil.h"

namespace NuUtility {

namespace {

// Extensions have to be entered in lower case and without the dot; any other spelling would never
// match.
struct IconGroup {
  const char16_t* icon;
  std::initializer_list<std::u16string_view> extensions;
};

// The pairs that look crossed (gul with the text icon, xml with the gul one)
// are as the image set expects them.
const IconGroup kIconGroups[] = {
    {u"file_icon/ic24_file_image.png",
     {u"bmp", u"cdr", u"dwg", u"dxf", u"emf", u"gif", u"heic", u"heif", u"jp2", u"jpeg", u"jpg", u"nef", u"png",
      u"ref", u"scr", u"svg", u"tgf", u"webp"}},
    {u"file_icon/ic24_file_ai.png", {u"ai"}},
    {u"file_icon/ic24_file_ps.png",
     {u"psd", u"pcx", u"tga", u"psp", u"tiff", u"tif", u"eps", u"ico", u"pdd", u"raw", u"orf", u"crw", u"srf",
      u"cr2", u"dcr", u"erf", u"nrw", u"dng", u"pic"}},
    {u"file_icon/ic24_file_mp4.png",
     {u"3g2", u"3gp", u"asf", u"avi", u"flv", u"k3g", u"m1v", u"m2v", u"mkv", u"mov", u"mp4", u"mpeg", u"mpg",
      u"mts", u"rm", u"skm", u"ts", u"webm", u"wmv"}},
    {u"file_icon/ic24_file_fl.png", {u"fla", u"swf"}},
    {u"file_icon/ic24_file_mp3.png",
     {u"aac", u"ac3", u"amr", u"cda", u"m4a", u"mid", u"mmf", u"mp2", u"mp3", u"ogg", u"ra", u"rmi", u"wav",
      u"wma"}},
    {u"file_icon/ic24_file_txt.png", {u"rtf", u"txt", u"gul", u"orbfrm", u"orbppt", u"orbxls"}},
    {u"file_icon/ic24_file_orbdoc.png", {u"orbdoc"}},
    {u"file_icon/ic24_file_pdf.png", {u"pdf"}},
    {u"file_icon/ic24_file_word.png", {u"doc", u"docx"}},
    {u"file_icon/ic24_file_ppt.png", {u"ppt", u"pptx"}},
    {u"file_icon/ic24_file_excel.png", {u"xls", u"xlsx", u"csv"}},
    {u"file_icon/ic24_file_hangul.png", {u"hwp", u"hwpx"}},
    {u"file_icon/ic24_file_gul.png", {u"xml"}},
    {u"file_icon/ic24_file_eml.png", {u"eml"}},
    {u"file_icon/ic24_file_html.png", {u"htm", u"html"}},
    {u"file_icon/ic24_file_zip.png",
     {u"001", u"7z",  u"ace", u"alz", u"arc", u"arj", u"b64", u"bh",  u"bhx", u"bin", u"bz2", u"cab",
      u"ear", u"egg", u"enc", u"gz",  u"ha",  u"hqx", u"ice", u"iso", u"jar", u"lcd", u"lha", u"lzh",
      u"mim", u"pak", u"rar", u"tar", u"tgz", u"uu",  u"uue", u"war", u"xxe", u"z",   u"zip", u"zoo"}},
    {u"file_icon/ic24_file_exe.png", {u"exe"}},
};

// Also the icon of a file without an extension, as no group lists an empty one.
constexpr char16_t kOtherIcon[] = u"file_icon/ic24_file_etc.png";

// The limits are inclusive and a scale in between takes the next larger set: 1.25 and 1.5 give
// "150/", 1.75 gives "200/". Above 2.0 the empty text leaves the path directly under the image
// root.
const char16_t* ScaleFolder(float scale) {
  if (scale <= 1.0f) return u"100/";
  if (scale <= 1.5f) return u"150/";
  if (scale <= 2.0f) return u"200/";
  return u"";
}

// The groups are searched in order and the first match wins, so an extension repeated in a later
// group would have no effect there. Whole texts are compared: "z" does not match "zip".
const char16_t* FindIcon(const CString& lowerExtension) {
  const std::u16string_view extension(lowerExtension.GetString(), lowerExtension.GetLength());
  for (const IconGroup& group : kIconGroups)
    for (std::u16string_view candidate : group.extensions)
      if (candidate == extension) return group.icon;
  return kOtherIcon;
}

}  // namespace

CString GetFileIconPath(CString extension) {
  CString path = CString(u"image/KelmoDrive/") + ScaleFolder(OrbCommon::GetDpiScale(1.5f));
  extension.MakeLower();
  // "PDF" at scale 1.0 gives "image/KelmoDrive/100/file_icon/ic24_file_pdf.png".
  return path + FindIcon(extension);
}

}  // namespace NuUtility
