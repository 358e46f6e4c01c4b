#include "shell/saved_file.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLongestName = 200;  // bytes; NAME_MAX is 255 and a suffix may follow
constexpr std::size_t kLongestExtension = 16;
constexpr int kMostSuffixes = 10000;
constexpr const char* kPlainName = "download";

std::string errno_text(int error) { return std::generic_category().message(error); }

// Cuts UTF-8 text to at most `bytes` without splitting a character.
std::string cut(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string numbered(const std::string& name, int n) {
  if (n == 0) return name;
  const fs::path path(name);
  return path.stem().string() + " (" + std::to_string(n) + ")" + path.extension().string();
}

}  // namespace

std::string safe_file_name(const char* suggested) {
  std::string name = suggested ? fs::path(suggested).filename().string() : "";
  if (name.empty() || name == "." || name == "..") return kPlainName;
  if (name.size() <= kLongestName) return name;
  std::string extension = fs::path(name).extension().string();
  if (extension.size() > kLongestExtension) extension.clear();
  std::string stem = cut(name.substr(0, name.size() - extension.size()), kLongestName - extension.size());
  // Nothing may be left of the stem (bytes that begin no character): the plain name stands in.
  if (stem.empty()) stem = kPlainName;
  return stem + extension;
}

Result<fs::path> claim_free_file(const fs::path& folder, const std::string& name, const std::set<std::string>& held) {
  std::error_code made;
  fs::create_directories(folder, made);
  for (int n = 0; n < kMostSuffixes; ++n) {
    const fs::path candidate = folder / numbered(name, n);
    if (held.contains(candidate.string())) continue;
    // O_EXCL also refuses a symbolic link in the name's place, dangling or not.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    const int error = errno;
    if (error == EEXIST) continue;
    // A folder that could not be made says why better than the missing folder does.
    return fail(errno_text(error == ENOENT && made ? made.value() : error));
  }
  return fail("No free file name");
}

std::string why_write_failed(const fs::path& folder, std::uint64_t needed, const std::string& engine_reason) {
  struct statvfs disk {};
  if (::statvfs(folder.c_str(), &disk) == 0) {
    if (disk.f_flag & ST_RDONLY) return errno_text(EROFS);
    if (static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize < needed) return errno_text(ENOSPC);
  }
  return "Writing stopped (" + engine_reason + ")";
}

}  // namespace velmora::shell
