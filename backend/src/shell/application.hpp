#pragma once
#include "shell/command_service.hpp"

namespace velmora::shell {

// Runs the GTK application with its one window until the window is closed.
// Returns the exit status; 101 when the window or the web engine cannot be made.
int run_application(int argc, char** argv, const CommandService& commands);

}  // namespace velmora::shell
