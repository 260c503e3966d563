/*
 * Turns the bytes of one client request into the reply text and sends it back. The pipe callback
 * takes a global lock, has the payload parsed, and a worker made for this one request is picked by
 * "protocolType" and run. Exceptions from parsing or from the worker become a status in the reply,
 * so a malformed request is still answered.
 */
#include "commonservice/RequestDispatch.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "commonservice/MinifilterWorker.h"
#include "commonservice/RegistryWorker.h"
#include "commonservice/RequestNumbers.h"
#include "pipe/OrbPipeServer.h"

namespace {

constexpr INT32 kRegistryRequest = 3;
constexpr INT32 kMinifilterList = 7;
constexpr INT32 kRequestFailed = 18001;

// Held from parsing until the reply is handed to the server, so a slow request keeps the others
// waiting and workers need no locking against each other.
std::mutex g_requestLock;

}  // namespace

void WriteCommonServiceResponse(nlohmann::json& reply, const CommonServiceResponse& response) {
  reply["protocolType"] = 1;
  reply["status"] = response.status;
  reply["responseData"] = response.responseData;
  reply["errorMsg"] = response.errorMsg;
}

std::string CommonServiceReplyText(std::span<const BYTE> payload) {
  CommonServiceResponse response;
  try {
    // Bytes after the first NUL are ignored. Without a NUL the whole payload is parsed.
    const auto nul = std::find(payload.begin(), payload.end(), BYTE{0});
    const nlohmann::json request = nlohmann::json::parse(payload.begin(), nul);
    const INT32 protocolType = ReadRequestNumber(request.at("protocolType"), false);
    std::unique_ptr<ServiceWorker> worker;
    // A number without a worker, such as 5, leaves the pointer empty and gives status 18001 with
    // no message.
    if (protocolType == kRegistryRequest)
      worker = std::make_unique<E6A3F9B2D8C5E7A4>();
    else if (protocolType == kMinifilterList)
      worker = std::make_unique<F8B2D7A4C9E5F1A3>();
    if (worker)
      response.status = worker->Run(request, response);
    else
      response.status = kRequestFailed;
  } catch (const std::exception& e) {
    response.status = kRequestFailed;
    response.errorMsg = e.what();
  }
  nlohmann::json reply(nlohmann::json::value_t::object);
  WriteCommonServiceResponse(reply, response);
  // Invalid UTF-8 is replaced because the default handler would throw here, outside the try block.
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void HandleCommonServiceRequest(UINT32 requestId, std::u16string_view, OrbPipe::OverlappedSession* client,
                                std::span<const BYTE> payload, OrbPipe::OrbPipeServer* server) {
  std::lock_guard<std::mutex> guard(g_requestLock);
  const std::string text = CommonServiceReplyText(payload);
  // The text and its NUL; the server enciphers it when the request came so.
  server->Send(client, reinterpret_cast<const BYTE*>(text.c_str()), static_cast<UINT32>(text.size() + 1), requestId);
}
