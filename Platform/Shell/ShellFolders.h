// The shell's special folders, answered from the XDG folders of the user
// (the thread's impersonated user, the token's user, or the process's own),
// in Windows form and without a trailing separator:
//
//   CSIDL_LOCAL_APPDATA       $XDG_DATA_HOME, else ~/.local/share
//   CSIDL_APPDATA             $XDG_CONFIG_HOME, else ~/.config
//   CSIDL_PROFILE             $HOME, else the account's home folder
//   CSIDL_DESKTOPDIRECTORY    XDG_DESKTOP_DIR (environment, then
//                             user-dirs.dirs), else ~/Desktop
//   CSIDL_PERSONAL            XDG_DOCUMENTS_DIR likewise, else ~/Documents
//   CSIDL_MYMUSIC             XDG_MUSIC_DIR likewise, else ~/Music
//   CSIDL_MYPICTURES          XDG_PICTURES_DIR likewise, else ~/Pictures
//   CSIDL_MYVIDEO             XDG_VIDEOS_DIR likewise, else ~/Videos
//   CSIDL_TEMPLATES           XDG_TEMPLATES_DIR likewise, else ~/Templates
//   CSIDL_XDG_DOWNLOAD        XDG_DOWNLOAD_DIR likewise, else ~/Downloads
//   CSIDL_XDG_PUBLICSHARE     XDG_PUBLICSHARE_DIR likewise, else ~/Public
//   CSIDL_PROGRAM_FILES       /opt
//   CSIDL_WINDOWS             /usr
//   CSIDL_SYSTEM              /usr/bin
//
// For another user than the process's own, the environment is not consulted:
// the folders follow that user's home folder and user-dirs.dirs. XDG
// variables that do not hold an absolute path are ignored, as the XDG rules
// say. There is no folder shared by the desktops of all users:
// CSIDL_COMMON_DESKTOPDIRECTORY fails. Folders are not created.
#pragma once

#include "Platform/Win32/Types.h"

#define CSIDL_DESKTOP 0x0000
#define CSIDL_PERSONAL 0x0005
#define CSIDL_MYMUSIC 0x000D
#define CSIDL_MYVIDEO 0x000E
#define CSIDL_TEMPLATES 0x0015
#define CSIDL_MYPICTURES 0x0027
// The downloads and public folders have no CSIDL on Windows (only known-folder
// ids); these values serve the known-folder layer here.
#define CSIDL_XDG_DOWNLOAD 0x00F0
#define CSIDL_XDG_PUBLICSHARE 0x00F1
#define CSIDL_DESKTOPDIRECTORY 0x0010
#define CSIDL_COMMON_DESKTOPDIRECTORY 0x0019
#define CSIDL_APPDATA 0x001A
#define CSIDL_LOCAL_APPDATA 0x001C
#define CSIDL_WINDOWS 0x0024
#define CSIDL_SYSTEM 0x0025
#define CSIDL_PROGRAM_FILES 0x0026
#define CSIDL_PROFILE 0x0028
#define CSIDL_FLAG_CREATE 0x8000
#define CSIDL_FLAG_MASK 0xFF00

#define SHGFP_TYPE_CURRENT 0

// path receives at most MAX_PATH characters with the terminator. S_OK;
// E_INVALIDARG for a folder without a counterpart here, E_FAIL when the
// user has no home folder, HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)
// when the path does not fit. token: null for the calling thread's user.
HRESULT SHGetFolderPathW(HWND owner, int csidl, HANDLE token, DWORD flags, LPWSTR path);
// The same for the calling thread's user; FALSE with the last error set on
// failure. The create flag is not supported and ignored.
BOOL SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int csidl, BOOL create);
