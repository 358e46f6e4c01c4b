#pragma once
#include <filesystem>
#include <vector>

namespace velmora::shell {

// Where downloads (recordings) go: the desktop's download folder, unless it is unset or is the
// home folder itself (what GLib reports without a user-dirs file); then ~/Downloads.
std::filesystem::path choose_download_folder(const char* desktop_download_dir, const std::filesystem::path& home);

// The folders a recording may be saved in, best first: the download folder, the desktop's videos
// folder (~/Videos when unset), the home folder; each folder once.
std::vector<std::filesystem::path> save_folders(const char* desktop_download_dir, const char* desktop_videos_dir,
                                                const std::filesystem::path& home);

}  // namespace velmora::shell
