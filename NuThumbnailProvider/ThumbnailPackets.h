// The thumbnail provider's exchanges with the main program: a header and a
// body per packet, one connection per request to the main pipe (the
// download threads keep theirs).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "NuExplorer/ExplorerManager/ShellMessages/ThumbnailMessages.h"

class CArchive;
namespace OrbPipe {
class PipeClient;
}

inline constexpr char16_t kThumbnailMainPipe[] = u"TavvoKelmoDriveMain";
inline constexpr DWORD kThumbnailTransactTimeoutMs = 10000;

// Header (type, status 0) and what body writes.
std::vector<BYTE> ThumbnailRequest(PacketType type, const std::function<void(CArchive&)>& body);
// While it lives, the thread's requests to the main program share one
// connection (made at the first request, made again when it broke) instead
// of connecting for each.
class KeptMainPipe {
 public:
  KeptMainPipe();
  ~KeptMainPipe();
  KeptMainPipe(const KeptMainPipe&) = delete;
  KeptMainPipe& operator=(const KeptMainPipe&) = delete;

 private:
  std::unique_ptr<OrbPipe::PipeClient> m_client;
};

// The reply of one request under the session name; none when connecting,
// sending or waiting failed (the Windows error in *error when given).
std::optional<std::vector<BYTE>> TransactWithMain(const std::vector<BYTE>& request, const std::u16string& session,
                                                  DWORD* error = nullptr);
// Reads a reply of the type into body: false for another type, a status
// other than 0 (with anyGoodStatus: -1), or bytes that cannot be read.
// Never throws.
bool ReadThumbnailReply(std::span<const BYTE> reply, PacketType type, CObject* body, bool anyGoodStatus = false);
