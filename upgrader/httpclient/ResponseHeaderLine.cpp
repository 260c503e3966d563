#include "upgrader/httpclient/ResponseHeaderLine.h"

#include <vector>

#include "upgrader/StringUtil.h"

bool SplitResponseHeaderLine(const std::string& line, std::string& name, std::string& value) {
  const std::vector<std::string> pieces = StringUtil::Split(line, ":", false);
  if (pieces.size() < 2) return false;
  std::string joined = pieces[1];
  for (std::size_t i = 2; i < pieces.size(); ++i) joined += ":" + pieces[i];
  name = StringUtil::ToLower(pieces[0]);
  value = StringUtil::Trim(joined);
  return true;
}
