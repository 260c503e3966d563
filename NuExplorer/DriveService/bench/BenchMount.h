// The benchmarks' drive: one account's company drive mounted on W: over the
// test server's current seed, unmounted when it goes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "NuExplorer/DriveService/tests/TestManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "Platform/Win32/PathMap.h"
#include "testserver/harness/TestServerHarness.h"

class BenchMount {
 public:
  // accountKey and driveKey are the account's and the drive's client keys.
  BenchMount(const std::string& work, const char* accountKey, const char* driveKey) {
    m_client.SetCookie(tstest::TestServer::kCookie);
    m_client.SetRegion(u"jp1");
    m_account = std::make_unique<TestManager>(nullptr, &m_client, accountKey);
    auto* manager = new TestManager(*m_account, driveKey, ServiceTypeMount);
    manager->m_strWorkFolder = CString(Platform::FromNativePath(work).c_str());
    m_drive = std::make_unique<CDrive>(manager);
    m_drive->m_dwDriveKind = kDriveKindKelmo;
    m_drive->m_strVolumeLabel = u"Kelmo Drive";
    m_drive->InitializeRootNode();
    m_drive->MountFileSystem(u"W:", DRIVE_TYPE_REMOVABLE, 0);
    if (!m_drive->m_bMounted) {
      std::fprintf(stderr, "the drive did not mount\n");
      std::exit(2);
    }
  }
  ~BenchMount() { m_drive->UnmountFileSystem(1); }
  BenchMount(const BenchMount&) = delete;
  BenchMount& operator=(const BenchMount&) = delete;
  std::string At(const std::string& path) const { return Platform::GetDriveMountFolder(u'W') + "/" + path; }

 private:
  CKelmoDriveClient m_client;
  std::unique_ptr<TestManager> m_account;
  std::unique_ptr<CDrive> m_drive;
};
