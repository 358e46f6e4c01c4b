#pragma once
// Shows a file in the desktop's file manager, or opens its folder where there is none.
#include <functional>
#include <string>

namespace velmora::shell {

// Asynchronous; `done` runs on the main thread with "" on success or a plain error text.
void show_in_file_manager(const std::string& path, std::function<void(std::string error)> done);

}  // namespace velmora::shell
