#pragma once
// Injected into our page at document start: wraps the native message handlers as
// window.__VELMORA__.invoke(name, args), .credentials and .shell (with where the stream's push
// path is read, and the sockets for input and the stream), whose promises reject with the
// plain error string (the handlers answer {ok, value} or {ok: false, error}). Every message
// carries the launch's caller key (filled in by with_caller_key), which only this script knows.
#include <string>

namespace velmora::shell {

inline constexpr const char* kCommandHandlerName = "velmora";
inline constexpr const char* kCredentialHandlerName = "velmoraCredentials";
inline constexpr const char* kShellHandlerName = "velmoraShell";
// On <html> when the page is drawn without GPU help, so it can leave out costly effects.
inline constexpr const char* kSoftwareRenderingClass = "velmora-software-rendering";

inline constexpr const char* kPageScriptBody = R"JS(
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers[handlerNames.command]) return;
  const call = (handler, message) =>
    handler.postMessage({ ...message, caller: "@CALLER_KEY@" }).then((reply) => {
      if (reply && reply.ok === true) return reply.value === undefined ? null : reply.value;
      throw reply && typeof reply.error === "string" ? reply.error : "Bridge error";
    });
  const invoke = (cmd, args) =>
    call(handlers[handlerNames.command], {
      cmd: String(cmd),
      args: args === undefined || args === null ? {} : args,
    });
  const credentials = Object.freeze({
    get: () => call(handlers[handlerNames.credentials], { op: "get" }),
    set: (token) => call(handlers[handlerNames.credentials], { op: "set", token: String(token) }).then(() => undefined),
    remove: () => call(handlers[handlerNames.credentials], { op: "remove" }).then(() => undefined),
  });
  const shell = Object.freeze({
    request: (op, args) =>
      call(handlers[handlerNames.shell], Object.assign({}, args === undefined || args === null ? {} : args, { op: String(op) })),
    softwareRendering,
    streamFeed: streamFeedPath,
    inputSocket: pageSocket.origin ? Object.freeze({ url: pageSocket.origin + "/input", protocol: pageSocket.protocol }) : undefined,
    streamSocket: pageSocket.origin ? Object.freeze({ url: pageSocket.origin + "/stream", protocol: pageSocket.protocol }) : undefined,
  });
  if (softwareRendering) {
    const mark = () => document.documentElement && document.documentElement.classList.add(softwareRenderingClass);
    if (document.documentElement) mark();
    else document.addEventListener("readystatechange", mark, { once: true });
  }
  Object.defineProperty(window, "__VELMORA__", {
    value: Object.freeze({ invoke, credentials, shell }),
    writable: false,
    configurable: false,
  });
})();)JS";

// `page_socket_origin` empty: the page sends input through its command handler and reads the
// stream at `stream_feed_path`.
inline std::string page_script(bool software_rendering, const std::string& stream_feed_path,
                               const std::string& page_socket_origin = {},
                               const std::string& page_socket_protocol = {}) {
  const auto quoted = [](const char* text) { return std::string("\"") + text + "\""; };
  return std::string("(() => {\n  const softwareRendering = ") + (software_rendering ? "true" : "false") +
         ";\n  const softwareRenderingClass = " + quoted(kSoftwareRenderingClass) +
         ";\n  const streamFeedPath = " + quoted(stream_feed_path.c_str()) +
         ";\n  const pageSocket = { origin: " + quoted(page_socket_origin.c_str()) +
         ", protocol: " + quoted(page_socket_protocol.c_str()) + " }" +
         ";\n  const handlerNames = { command: " + quoted(kCommandHandlerName) +
         ", credentials: " + quoted(kCredentialHandlerName) + ", shell: " + quoted(kShellHandlerName) + " };" +
         kPageScriptBody;
}

}  // namespace velmora::shell
