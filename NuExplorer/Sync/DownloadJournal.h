// The downloads in flight of one account, in a small SQLite file beside its
// sync database: the local path, the temporary and backup names and what
// the old file was. An entry is written before the body is fetched and
// cleared once the download is over; a process killed in between leaves
// it, and Replay puts the folder back: the temporary file goes, the backup
// returns to its name when that is free, or goes while it is still the old
// file. Only journaled names are ever touched.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "OrbDatabase/SQLite3Manager.h"
#include "OrbFileSystem/WinPath.h"

class DownloadJournal {
 public:
  // "download_journal.db" in the folder of the account's sync database.
  static OrbFileSystem::WinPath PathBeside(const OrbFileSystem::WinPath& accountDatabase);

  // Opens or creates the file (WAL, synchronous NORMAL). Throws as the
  // database layer does.
  explicit DownloadJournal(const OrbFileSystem::WinPath& file);
  ~DownloadJournal();
  DownloadJournal(const DownloadJournal&) = delete;
  DownloadJournal& operator=(const DownloadJournal&) = delete;

  // Records a download; none when the entry could not be written.
  std::optional<std::int64_t> Begin(const OrbFileSystem::WinPath& localPath,
                                    const OrbFileSystem::WinPath& temporaryPath,
                                    const OrbFileSystem::WinPath& backupPath);
  void Clear(std::int64_t id);
  // Repairs what every entry left and clears it; false (and nothing done)
  // while another journal object of this process has the file open, whose
  // downloads may still be running.
  bool Replay();
  std::size_t Count();

 private:
  struct Statements;

  std::mutex m_mutex;
  std::u16string m_key;  // the file's path, ASCII case folded
  OrbDatabase::SQLite3Manager m_db;
  // Compiled once: a download writes and clears its entry through them.
  std::unique_ptr<Statements> m_statements;
};
