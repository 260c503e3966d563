// The update kit that runs the upgrader `Refitter`: one update is a
// download-only run and, once the download-completed handler has returned
// and no stop came, an install-only run of the package it left. Each run
// gets a parameters file (mode 0600) as its only argument; the kit reads
// the run's log pipe into the log handler and its progress pipe into the
// update handlers.
#pragma once

#include <memory>
#include <string>

#include "Platform/Herald/UpdateKit.h"

namespace NOTICE {

struct RefitterKitOptions {
  // Native path of the upgrader; empty: "Refitter" in the running program's
  // folder.
  std::string program;
  // How long a stopped upgrader has to end after SIGTERM before SIGKILL.
  unsigned stopGraceMs = 5000;
};

std::shared_ptr<UpdateKit> MakeRefitterKit(RefitterKitOptions options = {});

// The package a download-only run of `brand` leaves (Windows form, UTF-8):
// the user's temporary folder, "$$<brand>$$\", the brand in upper case and
// "Inst.exe".
std::string RefitterPackagePath(const std::string& brand);

}  // namespace NOTICE
