// A drive over a TestServerManager, without a mount, with nodes added the
// way the listing adds them.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/Node.h"
#include "TestServerManager.h"

class DriveTest : public ::testing::Test {
 protected:
  void MakeDrive(DWORD kind) {
    m_server = new TestServerManager;
    m_drive = std::make_unique<CDrive>(m_server);
    m_drive->m_dwDriveKind = kind;
    m_drive->InitializeRootNode();
  }
  void SetUp() override { MakeDrive(kDriveKindKelmo); }

  // A node of the given kind entered into the drive's index; one already at
  // the path is removed first, the way the drive removes one.
  CNode* Add(CString path, std::uint32_t type, ULONGLONG size = 0) {
    m_drive->RemoveNode(path, 0);
    CNode* node = new CNode(path, m_drive.get());
    node->m_Type = type;
    node->m_ItemSize = size;
    m_drive->m_NodeMap.SetAt(path, node);
    return node;
  }

  TestServerManager* m_server = nullptr;  // owned by the drive
  std::unique_ptr<CDrive> m_drive;
};
