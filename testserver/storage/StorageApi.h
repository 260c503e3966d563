// The requests of the storage service's two hosts.
#pragma once

#include "testserver/storage/StorageServer.h"

namespace Poco::Net {
class HTTPServerRequest;
}

namespace ts::storage {

// Answers one request of the service host (api false) or the API host;
// `body` is the request's body, read whole.
void ServeStorage(StorageStore& store, bool api, Poco::Net::HTTPServerRequest& req, const std::string& body,
                  Reply& reply);

}  // namespace ts::storage
