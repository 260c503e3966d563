/*
 * Keeps the process-wide dialog maker behind one mutex; readers get a copy, so the maker runs
 * outside the lock and may itself call SetMaker.
 */
#include <mutex>

#include "NuExplorer/Dialogs/CommonDlgRequest.h"

namespace {

std::mutex& MakerLock() {
  static std::mutex lock;
  return lock;
}

CommonDialogMaker& MakerInPlace() {
  static CommonDialogMaker maker;
  return maker;
}

}  // namespace

namespace CommonDialogs {

void SetMaker(CommonDialogMaker maker) {
  std::lock_guard guard(MakerLock());
  MakerInPlace() = std::move(maker);
}

CommonDialogMaker Maker() {
  std::lock_guard guard(MakerLock());
  return MakerInPlace();
}

}  // namespace CommonDialogs
