// The main program as the shell extensions admit it on their own pipes: a
// client of this user, running the main program's file, introduced under
// the main pipe's name exactly.
#pragma once

#include <string_view>

#include "Platform/MFC/CString.h"
#include "pipe/OrbPipeServer.h"

class MainProgramPeer {
 public:
  // The program's path (Windows form); its links are resolved once here.
  // A program that does not exist admits nobody.
  explicit MainProgramPeer(const CString& program);

  bool Admits(const OrbPipe::PipeClientIdentity& client, std::u16string_view name) const;
  const CString& Program() const { return m_program; }

 private:
  CString m_program;  // real path, Windows form; empty: nobody
};
