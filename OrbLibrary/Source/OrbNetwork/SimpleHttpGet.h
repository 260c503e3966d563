// One blocking HTTP GET for a quick reachability answer.
#pragma once

#include <cstddef>

namespace OrbNetwork {

// A file that a body would be written to; the launcher's use passes none.
struct SimpleHttpTarget;

// GETs the address ("http" or "https", HTTP/1.1, User-Agent
// "NetworkLibrary") and answers the body in a block for free(), its length
// in *length, or null when no response came. Follows at most 10 redirects
// (to http or https only); gives up when connecting takes over 10 s or
// nothing arrives for 10 s; verifies the server's certificate and name;
// bodies are cut at 16 MiB.
char* SimpleHttpGet(const char* url, std::size_t* length, const SimpleHttpTarget* target = nullptr);

}  // namespace OrbNetwork
