#pragma once
#include <filesystem>

namespace velmora::shell {

// Where downloads (recordings) go: the desktop's download folder, unless it is unset or is the
// home folder itself (what GLib reports without a user-dirs file); then ~/Downloads.
std::filesystem::path choose_download_folder(const char* desktop_download_dir, const std::filesystem::path& home);

}  // namespace velmora::shell
