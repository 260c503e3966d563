/*
 * Fixes the place of one sync side: m_syncPath reads the members that took over the moved
 * arguments, and m_decompositor reads m_syncPath, so the declaration order must hold.
 */
#include "NuExplorer/Sync/FileAttributesInterface.h"

FileAttributesInterface::FileAttributesInterface(WinPath basePath, VirtualFolder virtualFolder, WinPath postfixPath,
                                                 ExplorerLanguage::Language language)
    : m_basePath(std::move(basePath)),
      m_virtualFolder(virtualFolder),
      m_postfixPath(std::move(postfixPath)),
      m_language(language),
      m_syncPath(MakeVirtualFolderPath(language, m_basePath, m_virtualFolder, m_postfixPath)),
      m_decompositor(m_syncPath, language) {}
