#pragma once
#include <webkit/webkit.h>

#include <string>

namespace velmora::shell {

// Saves the page's downloads (recordings) into the user's download folder under the
// suggested name, never overwriting an existing file; a folder that cannot take one (refused,
// or failing while written) passes it on to the videos folder, then home. Tells the page where
// each went and which folders refused it, or why none took it.
// Once per session; installing again does nothing.
void install_download_handler(WebKitNetworkSession* session);

// Whether this process saved a file at exactly this path.
bool saved_this_run(const std::string& path);

}  // namespace velmora::shell
