#pragma once
// The error text of a command whose server answered with a failure status.
#include "net/http_client.hpp"

#include <string>

namespace velmora::commands {

// The server's own "error" text when it gives one, else `fallback`. A 401 never hides behind
// the fallback: the page signs the user out on kUnauthorized and kUnauthorizedBecause.
std::string refusal(const net::HttpResponse& answer, const char* fallback);

// For sign-in and registration: as `refusal`, with the status the page needs to say what went
// wrong (a 404: the address leads elsewhere); an answer without the relay's "error" text is
// kNotARelay with `fallback`. A 401 without a text stays kUnauthorized.
std::string sign_in_refusal(const net::HttpResponse& answer, const char* fallback);

// For a command whose failure text is fixed: `fixed`, except for a 401, which is
// kUnauthorizedBecause with the server's text, or kUnauthorized.
std::string fixed_refusal(const net::HttpResponse& answer, const char* fixed);

}  // namespace velmora::commands
