// The overlay extension's tests: a main program in this process (the main
// pipe's stand-in) that answers queries and pushes drive information into
// the extension's own pipe.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "NuExplorer/ExplorerManager/ShellMessages/ExplorerInformation.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ShellItemAttribute.h"
#include "OrbCommon/ModulePath.h"
#include "Platform/MFC/Archive.h"
#include "Platform/MFC/MemFile.h"
#include "Platform/Pipe/Pipe.h"
#include "overlayicon/OverlayIconData.h"
#include "NuExplorer/ExplorerManager/ShellMessages/tests/MainPipeStandIn.h"
#include "pipe/PipeClient.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

namespace overlay_test {

using namespace shell_test;
using Bytes = FrameBytes;

using Roots = std::vector<CString>;

// A push of drive roots: the company drive's, the personal storage's (the
// first list) and another type's (the second).
inline Bytes SetPacket(const Roots& company, const Roots& personal = {}, const Roots& other = {}, INT32 magic = 108) {
  CExplorerInformation info;
  for (const CString& root : company) info.m_KelmoDriveRoots.AddTail(root);
  for (const CString& root : personal) info.m_QuilletRoots.AddTail(root);
  for (const CString& root : other) info.m_OneDriveRoots.AddTail(root);
  CMemFile file(1024);
  CArchive ar(&file, CArchive::store, 4096);
  ar << magic << CString(u"OVERLAYICON_SET");
  info.SerializeSnapshot(ar);
  ar.Close();
  const auto size = static_cast<UINT>(file.GetLength());
  BYTE* bytes = file.Detach();
  Bytes out(bytes, bytes + size);
  std::free(bytes);
  return out;
}

class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_runtime = std::make_unique<testsupport::TempDir>("kd-overlay-run");
    m_env = std::make_unique<testsupport::ScopedEnv>("XDG_RUNTIME_DIR", m_runtime->Path().c_str());
    m_main = std::make_unique<MainPipeStandIn>();
  }
  void TearDown() override {
    m_data.reset();
    m_main.reset();
    m_env.reset();
    m_runtime.reset();
  }
  // The extension, taking pushes from this test program unless told another.
  COverlayIconData& Data(const CString& mainProgram = OrbCommon::GetModuleFilePath()) {
    m_data = std::make_unique<COverlayIconData>(mainProgram);
    return *m_data;
  }
  // Sends bytes into the extension's own pipe as `session` and waits until
  // the extension has seen them.
  void Push(const Bytes& bytes, const std::u16string& session = kMainPipeName) {
    OrbPipe::PipeClient client;
    ASSERT_EQ(client.Connect(m_data->SessionName().Str(), session, 0, nullptr), 0u);
    // A refused peer may find the pipe closed already: what counts is that
    // the extension saw it.
    client.m_channel.Send(bytes.data(), static_cast<UINT32>(bytes.size()), OrbPipe::kFrameKindData, 0);
    ASSERT_TRUE(m_data->WaitForPipeMessages(++m_pushes, 20000));
    client.Close();
  }
  std::size_t Queries() {
    std::size_t n = 0;
    for (const Frame& frame : m_main->Frames()) n += frame.command != 0;
    return n;
  }

  std::unique_ptr<testsupport::TempDir> m_runtime;
  std::unique_ptr<testsupport::ScopedEnv> m_env;
  std::unique_ptr<MainPipeStandIn> m_main;
  std::unique_ptr<COverlayIconData> m_data;
  std::size_t m_pushes = 0;
};

}  // namespace overlay_test
