// The consumer service's terms pages, on the service host: the agreement
// that passes through its own steps, then returns to the address given, and
// the explorer's terms page.
#pragma once

#include <string>

namespace ts {
class Query;
class Reply;
}  // namespace ts

namespace ts::storage {

// False when the path is no terms page. `rawQuery` is the query as sent.
bool ServeTermsPage(const std::string& path, const std::string& rawQuery, const Query& query, Reply& reply);

}  // namespace ts::storage
