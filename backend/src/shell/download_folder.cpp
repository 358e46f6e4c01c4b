#include "shell/download_folder.hpp"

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

}  // namespace

fs::path choose_download_folder(const char* desktop_download_dir, const fs::path& home) {
  if (desktop_download_dir && *desktop_download_dir) {
    const fs::path chosen(desktop_download_dir);
    if (!same_folder(chosen, home)) return chosen;
  }
  return home / "Downloads";
}

}  // namespace velmora::shell
