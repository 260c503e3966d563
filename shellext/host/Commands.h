// The host's commands; each answers the program's exit code (0 done, 1
// failed, with the reason on standard error) and writes what it found to
// standard output.
#pragma once

#include <string>
#include <vector>

// register|unregister [user] LIB
int RunRegistration(bool install, bool perUser, const std::string& library);
// overlay LIB PATH...: the overlays of each path, one line per path.
int RunOverlays(const std::string& library, const std::vector<std::string>& paths);
// menu LIB PATH... [--invoke LABEL]: the entries the handlers add to the
// menu of the selection, and the chosen entry carried out.
int RunMenu(const std::string& library, const std::vector<std::string>& paths, const std::string& invoke);

// thumbs LIB FOLDER --out DIR: the thumbnail of each file of the folder
// (shown in name order), written to DIR as PNG files.
int RunThumbnails(const std::string& library, const std::string& folder, const std::string& out);

// A path as the file manager passes it: native paths in the Windows form
// ("W:\..." inside a drive's mount folder), Windows-form paths as they are.
std::u16string ShellPath(const std::string& path);
// Text for standard output.
std::string Text(const std::u16string& text);
// "0x80070005" for messages.
std::string HresultText(long result);
