#include "shell/download_folder.hpp"

#include <algorithm>
#include <system_error>

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ignored;
  if (fs::equivalent(a, b, ignored)) return true;
  // Trailing separators and dot segments do not make another folder.
  return (a.lexically_normal() / "").lexically_normal() == (b.lexically_normal() / "").lexically_normal();
}

// The desktop's folder for one kind of file, or home/<usual> when unset or the home folder itself.
fs::path desktop_folder(const char* desktop_dir, const fs::path& home, const char* usual) {
  if (desktop_dir && *desktop_dir) {
    const fs::path chosen(desktop_dir);
    if (!same_folder(chosen, home)) return chosen;
  }
  return home / usual;
}

}  // namespace

fs::path choose_download_folder(const char* desktop_download_dir, const fs::path& home) {
  return desktop_folder(desktop_download_dir, home, "Downloads");
}

std::vector<fs::path> save_folders(const char* desktop_download_dir, const char* desktop_videos_dir,
                                   const fs::path& home) {
  std::vector<fs::path> folders;
  for (const fs::path& folder : {choose_download_folder(desktop_download_dir, home),
                                 desktop_folder(desktop_videos_dir, home, "Videos"), home}) {
    const bool listed = std::any_of(folders.begin(), folders.end(),
                                    [&](const fs::path& known) { return same_folder(known, folder); });
    if (!listed) folders.push_back(folder);
  }
  return folders;
}

}  // namespace velmora::shell
