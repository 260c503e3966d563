/*
 * Manages the two things a task handle owns, the pool's work object and one reference to the
 * result cell, through moves, waiting and release.
 */
#include "NuExplorer/UnitTest/OrbThreadAsyncTask.h"

namespace OrbThread {

void ReleaseCell(AsyncResultCell* cell) {
  // fetch_sub answers the count before the drop, so 1 means this was the last reference.
  if (cell->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete cell;
}

AsyncTask::AsyncTask() : m_cell(new AsyncResultCell) {}

AsyncTask::~AsyncTask() { Reset(); }

AsyncTask::AsyncTask(AsyncTask&& other) noexcept
    : m_work(std::exchange(other.m_work, nullptr)), m_cell(std::exchange(other.m_cell, nullptr)) {}

AsyncTask& AsyncTask::operator=(AsyncTask&& other) noexcept {
  if (this != &other) {
    // Lets go of the current work and cell first; overwriting the pointers would leak both.
    Reset();
    m_work = std::exchange(other.m_work, nullptr);
    m_cell = std::exchange(other.m_cell, nullptr);
  }
  return *this;
}

std::int32_t AsyncTask::Get() {
  // The wait must come before the read, since the callback writes the value on a pool thread.
  if (m_work != nullptr) WaitForThreadpoolWorkCallbacks(m_work, FALSE);
  return m_cell != nullptr ? m_cell->value : 0;
}

void AsyncTask::Reset() noexcept {
  if (m_work != nullptr) CloseThreadpoolWork(std::exchange(m_work, nullptr));
  if (m_cell != nullptr) ReleaseCell(std::exchange(m_cell, nullptr));
}

}  // namespace OrbThread
