// The company-drive REST path templates by API id, and the finishing step
// that adds the service parameter to a formatted URL.
//
// A template's first placeholder takes "https://" and the host; "rl/%d" the
// resource location; a later "%s" the file, shared-folder or link id. The
// arguments are inserted unchanged: callers percent-encode paths, keywords
// and keys first.
#pragma once

#include "Platform/MFC/CString.h"

// The template of an id; empty for an id without one or outside the table.
// A plain look-up: the table, filled while the program loads, never changes.
CString GetApiPathTemplate(int id);

// The number of ids the table holds (every one, with or without a template).
int GetApiPathTableSize();

// The URL trimmed of blanks, tabs, CR and LF at both ends, followed by
// "&service=drive" when it holds a "?", else by "?service=drive".
CString AppendServiceParam(CString url);

// The API ids the program asks for.
enum ApiId : int {
  FILE_PATH_HIERARCHY = 100,
  FILE_INFO = 104,
  FILE_LOCK = 107,
  FILE_CHECK_UPLOAD = 111,
  FILE_CREATE_FOLDER = 116,
  FILE_DELETE = 117,
  FILE_COPY = 118,
  FILE_RENAME = 119,
  FILE_MOVE = 120,
  FILE_LIST = 124,
  FILE_SEARCH = 125,
  SHARE_DRIVE_LIST = 200,
  COLLABO_DRIVE_LIST = 300,
  SHARED_FOLDER_LIST = 800,
  SHARED_FOLDER_MEMBERS = 803,
  SHARED_LINK_FILE_RENAME = 1006,
  USER_ME = 1300,
  USER_QUOTA = 1302,
  RESOURCE_LOCATIONS = 2500,
  SERVER_TIME = 2600,
  MODIFIED_FOLDERS = 2601,
  UPDATE_MODIFIED_TIME = 2602,
  FILE_BY_PATH = 2603,
  ADDON_CLIENTS = 2604,
  ADDON_CLIENTS_KICK_OUT = 2605,
  TOKEN_EXPIRE_TIME_REFRESH = 2800,
  LOGIN_TRANSFER_GET_CODE = 2801,
  LOGIN_WEB_TRANSFER_BY_CODE = 2802,
  DRIVE_WEB_LANDING = 2803,
  DOMAIN_ACL_USER_CHECK = 2804,
};
