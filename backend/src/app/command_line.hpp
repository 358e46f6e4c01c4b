#pragma once
// The options a user can give on the command line. --help and --version are answered here,
// before the log writer, the runtime or a display is touched.
#include <optional>

namespace velmora {

// Answers --help, --version or a wrong option on the standard streams and returns the exit
// status; nullopt when the window should open.
std::optional<int> answer_command_line(int argc, char** argv);

}  // namespace velmora
