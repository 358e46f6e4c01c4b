#pragma once
#include <webkit/webkit.h>

namespace velmora::shell {

// The page's protected store for its sign-in token: the desktop's Secret Service through
// libsecret. Where no Secret Service answers, the token lives in memory for this run only;
// it is never written anywhere in the clear.
void install_credential_facility(WebKitWebView* view, WebKitUserContentManager* content);

}  // namespace velmora::shell
