#pragma once
#include "lib/command_host.hpp"
#include "lib/runtime.hpp"

namespace velmora::shell {

// Runs the GTK application with its one window until the window is closed.
// Returns the exit status; 101 when the window or the web engine cannot be made.
int run_application(int argc, char** argv, CommandHost& host, Runtime& runtime);

}  // namespace velmora::shell
