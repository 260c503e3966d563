// Changes of several steps as undoable commands, run in order by a
// MacroCommand; when a step fails the caller undoes the finished steps in
// reverse order. Commands hold plain pointers to what they act on; those
// belong to the caller and outlive the run.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NuExplorer/Sync/FileAttributeInterface.h"
#include "NuExplorer/Sync/SyncFolderInterface.h"
#include "OrbFileSystem/WinPath.h"

class CServerManager;
class FileAttributesInterface;
class SyncFolderInterface;
class SyncFolderOwner;

namespace SyncTransaction {

using OrbFileSystem::WinPath;

class Command {
 public:
  virtual ~Command() = default;
  virtual bool Excute() = 0;
  // Reverses a step whose Excute succeeded.
  virtual bool Undo() { return true; }
  // Called by the runner on the command whose Excute just failed.
  virtual void OnExcuteFailed() {}
};

class MacroCommand : public Command {
 public:
  explicit MacroCommand(std::vector<Command*> commands) : m_commands(std::move(commands)) {}
  // Each command done is told to the step observer as "<steps>.<n>" (from 1).
  MacroCommand(std::vector<Command*> commands, std::string steps)
      : m_commands(std::move(commands)), m_steps(std::move(steps)) {}
  // Runs the commands in order; at the first failure calls that command's
  // OnExcuteFailed and returns false (undoing is the caller's).
  bool Excute() override;
  // Undoes the commands that succeeded in the last run, last first; stops
  // at the first undo that fails.
  bool Undo() override;
  void Add(Command* command) { m_commands.push_back(command); }
  void Remove(Command* command);
  std::size_t SucceededCount() const { return m_count; }

 private:
  std::vector<Command*> m_commands;
  std::string m_steps;
  std::size_t m_count = 0;
};

class DownloadCommand : public Command {
 public:
  DownloadCommand(SyncFolderInterface* processor, WinPath serverPath, WinPath localPath, std::uint64_t size)
      : m_processor(processor), m_serverPath(std::move(serverPath)), m_localPath(std::move(localPath)), m_size(size) {}
  bool Excute() override;
  bool Undo() override;

 private:
  SyncFolderInterface* m_processor;
  WinPath m_serverPath, m_localPath;
  std::uint64_t m_size;
};

class UploadCommand : public Command {
 public:
  UploadCommand(SyncFolderInterface* processor, WinPath localPath, WinPath serverPath)
      : m_processor(processor), m_localPath(std::move(localPath)), m_serverPath(std::move(serverPath)) {}
  bool Excute() override;
  bool Undo() override;

 private:
  SyncFolderInterface* m_processor;
  WinPath m_localPath, m_serverPath;
};

class RenameCommandForFolder1 : public Command {
 public:
  RenameCommandForFolder1(SyncFolderInterface* processor, WinPath from, WinPath to)
      : m_processor(processor), m_from(std::move(from)), m_to(std::move(to)) {}
  bool Excute() override;
  bool Undo() override;

 private:
  SyncFolderInterface* m_processor;
  WinPath m_from, m_to;
};

class RenameCommandForFolder2 : public Command {
 public:
  RenameCommandForFolder2(SyncFolderInterface* processor, WinPath from, WinPath to)
      : m_processor(processor), m_from(std::move(from)), m_to(std::move(to)) {}
  bool Excute() override;
  bool Undo() override;

 private:
  SyncFolderInterface* m_processor;
  WinPath m_from, m_to;
};

// True when the attribute the holder points at now is valid and exists.
class FileAttributeCommand : public Command {
 public:
  explicit FileAttributeCommand(std::unique_ptr<FileAttributeInterface>& holder) : m_holder(holder) {}
  bool Excute() override { return m_holder && m_holder->IsValid() && m_holder->Exists(); }
  const std::unique_ptr<FileAttributeInterface>& Holder() const { return m_holder; }

 private:
  std::unique_ptr<FileAttributeInterface>& m_holder;
};

class LastWriteTimeCommandForFolder1 : public Command {
 public:
  LastWriteTimeCommandForFolder1(SyncFolderInterface* processor, FileAttributeCommand* attribute, WinPath localPath)
      : m_processor(processor), m_attribute(attribute), m_localPath(std::move(localPath)) {}
  bool Excute() override;

 private:
  SyncFolderInterface* m_processor;
  FileAttributeCommand* m_attribute;
  WinPath m_localPath;
};

class UpdateCommandForSyncFolderDatabase : public Command {
 public:
  UpdateCommandForSyncFolderDatabase(SyncFolderOwner* owner, FileAttributesInterface& folder1,
                                     FileAttributesInterface& folder2, SyncFolderInterface& processor, WinPath path,
                                     std::string accountId)
      : m_owner(owner),
        m_folder1(folder1),
        m_folder2(folder2),
        m_processor(processor),
        m_path(std::move(path)),
        m_accountId(std::move(accountId)) {}
  bool Excute() override;
  bool Undo() override;

 private:
  SyncFolderOwner* m_owner;
  FileAttributesInterface& m_folder1;
  FileAttributesInterface& m_folder2;
  SyncFolderInterface& m_processor;
  WinPath m_path;
  std::string m_accountId;
};

class DeleteCommandForSyncFolderDatabase : public Command {
 public:
  DeleteCommandForSyncFolderDatabase(SyncFolderOwner* owner, FileAttributesInterface& folder1, WinPath path,
                                     std::string accountId)
      : m_owner(owner), m_folder1(folder1), m_path(std::move(path)), m_accountId(std::move(accountId)) {}
  bool Excute() override;

 private:
  SyncFolderOwner* m_owner;
  FileAttributesInterface& m_folder1;
  WinPath m_path;
  std::string m_accountId;
};

class CreateDirectoriesForFolder1Command : public Command {
 public:
  CreateDirectoriesForFolder1Command(SyncFolderInterface* processor, WinPath folder)
      : m_processor(processor), m_folder(std::move(folder)) {}
  bool Excute() override;
  // Deletes the folder it made only while that folder is still empty.
  bool Undo() override;

 private:
  SyncFolderInterface* m_processor;
  WinPath m_folder;
  bool m_created = false;
};

class AsyncGetCommand : public Command {
 public:
  AsyncGetCommand(SyncFolderInterface* processor, WinPath serverPath, WinPath localFile,
                  std::shared_ptr<CServerManager> server, SyncFolderOwner* owner)
      : m_processor(processor),
        m_serverPath(std::move(serverPath)),
        m_localFile(std::move(localFile)),
        m_server(std::move(server)),
        m_owner(owner) {}
  bool Excute() override;
  // Deletes the downloaded file.
  bool Undo() override;
  void OnExcuteFailed() override { Undo(); }

 private:
  SyncFolderInterface* m_processor;
  WinPath m_serverPath, m_localFile;
  std::shared_ptr<CServerManager> m_server;
  SyncFolderOwner* m_owner;
};

class LastWriteTimeForFolder1Command : public Command {
 public:
  LastWriteTimeForFolder1Command(SyncFolderInterface* processor, WinPath localPath, WinPath serverPath,
                                 std::shared_ptr<CServerManager> server, std::optional<OrbCommon::FileTime> time)
      : m_processor(processor),
        m_localPath(std::move(localPath)),
        m_serverPath(std::move(serverPath)),
        m_server(std::move(server)),
        m_time(time) {}
  bool Excute() override;

 private:
  SyncFolderInterface* m_processor;
  WinPath m_localPath, m_serverPath;
  std::shared_ptr<CServerManager> m_server;
  std::optional<OrbCommon::FileTime> m_time;
};

// Moves an existing local file aside; a folder in the way fails the step,
// and so does a local item that is no longer as expected (Logic, 0).
class BackupForFolder1Command : public Command {
 public:
  BackupForFolder1Command(SyncFolderInterface* processor, WinPath localPath, WinPath backupPath,
                          std::optional<ExpectedLocalItem> expected = std::nullopt)
      : m_processor(processor),
        m_localPath(std::move(localPath)),
        m_backupPath(std::move(backupPath)),
        m_expected(expected) {}
  bool Excute() override;
  bool Undo() override;

 private:
  SyncFolderInterface* m_processor;
  WinPath m_localPath, m_backupPath;
  std::optional<ExpectedLocalItem> m_expected;
  bool m_moved = false;
};

// Removes the backup; never fails.
class ForceDeleteForFolder1Command : public Command {
 public:
  ForceDeleteForFolder1Command(SyncFolderInterface* processor, WinPath localPath, SyncFolderOwner* owner)
      : m_processor(processor), m_localPath(std::move(localPath)), m_owner(owner) {}
  bool Excute() override;

 private:
  SyncFolderInterface* m_processor;
  WinPath m_localPath;
  SyncFolderOwner* m_owner;
};

class GetHashCommand : public Command {
 public:
  GetHashCommand(SyncFolderInterface* processor, WinPath serverPath)
      : m_processor(processor), m_serverPath(std::move(serverPath)) {}
  bool Excute() override;
  const std::u16string& Hash() const { return m_hash; }

 private:
  SyncFolderInterface* m_processor;
  WinPath m_serverPath;
  std::u16string m_hash;
};

}  // namespace SyncTransaction
