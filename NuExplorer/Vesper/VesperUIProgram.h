// The running instance's user-interface program: the UI manager that starts
// and serves it, its requests on the main pipe, and the accounts' and the
// main window's bridge to it.
#pragma once

class CUIManager;

namespace Vesper {

// Starts the program (up to three tries), routes its requests, puts the
// manager in place as the bridge and, while the system proxy is chosen,
// watches it. Once, in the running instance, after the settings are loaded.
void StartUIProgram();
// Ends the program and forgets the bridge and the routing; after the main
// window has returned. The manager itself stays for the rest of the process.
void StopUIProgram();
// Null outside the two calls.
CUIManager* UIManager();

}  // namespace Vesper
