// The common service's request dispatch: one JSON request in, one JSON
// reply out, every failure answered with a status.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <span>
#include <string>
#include <string_view>

#include "Platform/Win32/Types.h"
#include "commonservice/ServiceWorker.h"

namespace OrbPipe {
class OrbPipeServer;
class OverlappedSession;
}  // namespace OrbPipe

// Fills the reply object: "errorMsg", "protocolType" 1, "responseData", "status".
void WriteCommonServiceResponse(nlohmann::json& reply, const CommonServiceResponse& response);

// The reply text (without its NUL) to a request payload: its JSON text ends
// at the first NUL byte or at the payload's end.
std::string CommonServiceReplyText(std::span<const BYTE> payload);

// The pipe server's request callback: answers the request on the same client
// with the same request id. Requests of all clients are handled one at a time.
void HandleCommonServiceRequest(UINT32 requestId, std::u16string_view clientName, OrbPipe::OverlappedSession* client,
                                std::span<const BYTE> payload, OrbPipe::OrbPipeServer* server);
