// Resource scripts: the text form of a program's resources, compiled into
// its build. One entry a line ('#' starts a comment):
//
//   icon 202 images/tray.png          an icon: a PNG or ICO file, relative
//                                      to the script's folder
//   dialog 102 0 0 160 80 "Pretendard" 9 WS_POPUP|DS_SETFONT "Caption"
//     control 1 Button "OK" 100 55 50 16 WS_CHILD|WS_VISIBLE|BS_OWNERDRAW
//     control 1001 Static "" 10 10 100 12 WS_CHILD|WS_VISIBLE|SS_CENTER
//   end
//   registry 106 scripts/Class.rgs    a registration script (type "REGISTRY"),
//                                      its bytes as they stand
//   string 100 "PCOverlayIcon"        a string (RT_STRING, UTF-16LE, one
//                                      resource per string id)
//
// A dialog is placed and sized in dialog units of its font; it becomes a
// DLGTEMPLATEEX. Styles are names of the layer's style flags joined by '|',
// or numbers (0x...). Texts are double-quoted UTF-8 (\" and \\ inside).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Platform/Win32/Types.h"

namespace Platform {

struct CompiledResource {
  WORD type = 0;         // RT_GROUP_ICON, RT_DIALOG or RT_STRING
  std::string typeName;  // a named type ("REGISTRY") in place of the number
  WORD id = 0;
  std::vector<BYTE> bytes;
  std::string file;  // the file it came from, for icons
};

// False with a message naming the line when the script is wrong or a file
// it names cannot be read.
bool CompileResourceScript(std::string_view script, const std::string& folder, std::vector<CompiledResource>* out,
                           std::string* error);
// The C++ source that registers the resources with FindResourceW's table
// when the program starts.
std::string ResourceSource(const std::vector<CompiledResource>& resources);

}  // namespace Platform
