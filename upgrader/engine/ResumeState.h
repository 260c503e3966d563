// The resume file "installer.resume.json" beside the package: what a later
// run compares with its own download before it continues a partial file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "upgrader/engine/RemoteUpdateInfo.h"

struct ResumeState {
  std::string version;
  std::string hash;
  std::string metaUrl;
  std::string downloadUrl;
  std::int64_t totalSize = 0;
  std::int64_t downloadedSize = 0;
  std::string fragmentSignature;
};

// The folder of the package path P (up to its last "\" or "/") followed by
// the resume file's name; the bare name when P has no separator.
std::u16string GetResumeStatePath(const std::u16string& packagePath);
// "index:size:hash;" for every fragment of positive size, in list order.
std::string BuildFragmentSignature(const std::vector<FragmentInfo>& fragments);
// false when the file cannot be read, is empty or is no JSON object; a
// member missing or of another type reads as empty text or 0.
bool ReadResumeState(const std::u16string& packagePath, ResumeState& state);
bool WriteResumeState(const std::u16string& packagePath, const ResumeState& state);
// Deletes the resume file; a failure other than a missing file is logged.
void ClearResumeState(const std::u16string& packagePath);
