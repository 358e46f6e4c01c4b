#pragma once
// Naming and claiming the file a download is written to, with plain errors instead of
// exceptions: a folder that cannot take the file is an answer, never a crash.
#include "base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

namespace velmora::shell {

// The page's suggested name: its last component only (it can never point outside the folder),
// cut to a length every file system takes with room for a " (n)" suffix; never empty, "." or "..".
std::string safe_file_name(const char* suggested);

// Makes the folder as needed and claims a free name in it by creating the empty file exclusively:
// `name`, else "stem (1).ext", "stem (2).ext", ..., skipping paths in `held`. An existing file is
// never opened, so two downloads can never share a path. The error says why the folder takes
// nothing ("Read-only file system", "Too many levels of symbolic links", ...).
Result<std::filesystem::path> claim_free_file(const std::filesystem::path& folder, const std::string& name,
                                              const std::set<std::string>& held = {});

// Why writing `needed` bytes into `folder` failed, in words: the engine only says it stopped.
std::string why_write_failed(const std::filesystem::path& folder, std::uint64_t needed, const std::string& engine_reason);

}  // namespace velmora::shell
