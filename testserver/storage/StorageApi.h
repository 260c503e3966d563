// The requests of the storage service's two hosts.
#pragma once

#include "testserver/storage/StorageServer.h"

namespace Poco::Net {
class HTTPServerRequest;
}

namespace ts::storage {

// Answers one request of the service host (api false) or the API host.
void ServeStorage(StorageStore& store, bool api, Poco::Net::HTTPServerRequest& req, Reply& reply);

}  // namespace ts::storage
