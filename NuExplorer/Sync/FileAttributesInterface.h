// One side of a sync pair: where it lies, and the one-level listing of a
// folder of that side as a sorted name set with the attributes by name.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "NuExplorer/Sync/FileAttributeInterface.h"
#include "NuExplorer/Sync/PathDecompositor.h"
#include "OrbCommon/Generator.h"

class FileAttributesInterface {
 public:
  enum class Result : std::int32_t {
    Success = 0,
    AccessDenied = 1,
    ServerError = 2,
    InvalidParameter = 3,
    Failure = 4,
  };

  using AttributeMap = std::map<UniformPathComponent, std::unique_ptr<FileAttributeInterface>>;
  // The names, the attributes by name, how the listing went, and the full
  // paths of local entries left out because another name of the folder
  // differs from theirs only by letter case (the engine records them).
  using Listing = std::tuple<std::set<UniformPathComponent>, AttributeMap, Result, std::vector<WinPath>>;

  FileAttributesInterface(WinPath basePath, VirtualFolder virtualFolder, WinPath postfixPath,
                          ExplorerLanguage::Language language);
  virtual ~FileAttributesInterface() = default;

  WinPath GetSyncPath() const { return m_syncPath; }
  WinPath GetBasePath() const { return m_basePath; }
  VirtualFolder GetVirtualFolder() const { return m_virtualFolder; }
  WinPath GetPostfixPath() const { return m_postfixPath; }
  ExplorerLanguage::Language GetLanguage() const { return m_language; }
  const PathDecompositor& GetDecompositor() const { return m_decompositor; }

  // The children of a folder, or the item itself when it is a file.
  virtual OrbCommon::Generator<std::unique_ptr<FileAttributeInterface>> GenerateFileAttribute(WinPath path) = 0;
  // The listing of a folder when it may have changed since the time, none
  // when it did not.
  virtual std::optional<Listing> ListAndMakeFileAttributesMap(VirtualFolder vf, const WinPath& relative,
                                                              OrbCommon::FileTime since) = 0;
  // The listing of one folder; stop is asked now and then whether to end.
  virtual Listing ListAndMakeFileAttributesMap(VirtualFolder vf, const WinPath& relative,
                                               const std::function<bool()>& stop) = 0;
  virtual std::unique_ptr<FileAttributeInterface> MakeFileAttribute(const WinPath& path) = 0;

 private:
  WinPath m_basePath;
  VirtualFolder m_virtualFolder;
  WinPath m_postfixPath;
  ExplorerLanguage::Language m_language;
  WinPath m_syncPath;
  PathDecompositor m_decompositor;
};
