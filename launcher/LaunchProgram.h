// Starting the main program from the launcher's folder: as the user of the
// active session when the launcher runs as root, else as the launcher's own
// user.
#pragma once

#include "Platform/MFC/CString.h"

// Starts the main program (installed as "KelmoDriveExplorer") from the
// launcher's folder; true when it was started.
bool StartMainProgram();
// Up to three attempts: as the active session's user; when that is not
// allowed, with the launcher's own token; then through the shell with
// "-launcher". A root launcher never makes the last two: the program would
// run as root.
bool LaunchProgram(const CString& path);
// The first attempt: the command line run with the token of the active
// session's user (the last session when none is active). False with the
// last error set.
bool LaunchAsActiveSessionUser(const CString& commandLine);
