// The main program's application object: decides whether this process is
// the running instance or hands its start over to the running one, sets the
// running instance up and runs the invisible main window for its whole life.
#pragma once

#include "Platform/MFC/WinApp.h"

class CVesperApp : public CWinApp {
 public:
  CVesperApp();
  ~CVesperApp() override;

  BOOL InitInstance() override;
  int ExitInstance() override;

  // A second instance with a command line: hands it to the running one.
  BOOL _SendAppCommandsIPC();

  // "TAVVOKELMO_Drive_MAIN" while this process is the running instance;
  // the restart closes it before it starts the launcher.
  HANDLE m_hRunEvent = nullptr;

 private:
  void ApplyProxySettings();
  void InitLegacyLog();
  void RegisterPrivateFonts();
  void LoadLanguageResource();
  void SetPreferredUILanguages();
  void PrepareUserDataFolder();
  // The shut-down after the main window's modal loop.
  void ShutDown();
};

// The one application object, or null before it is constructed.
CVesperApp* GetVesperApp();
