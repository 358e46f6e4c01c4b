#pragma once
#include <webkit/webkit.h>

namespace velmora::shell {

// Saves the page's downloads (recordings) into the user's download folder under the
// suggested name, never overwriting an existing file.
void install_download_handler(WebKitNetworkSession* session);

}  // namespace velmora::shell
