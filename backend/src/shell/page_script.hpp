#pragma once
// Injected into our page at document start: wraps the native message handlers as
// window.__VELMORA__.invoke(name, args), .credentials and .shell, whose promises reject with the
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
  if (!handlers || !handlers.velmora) return;
  const call = (handler, message) =>
    handler.postMessage({ ...message, caller: "@CALLER_KEY@" }).then((reply) => {
      if (reply && reply.ok === true) return reply.value === undefined ? null : reply.value;
      throw reply && typeof reply.error === "string" ? reply.error : "Bridge error";
    });
  const invoke = (cmd, args) =>
    call(handlers.velmora, {
      cmd: String(cmd),
      args: args === undefined || args === null ? {} : args,
    });
  const credentials = Object.freeze({
    get: () => call(handlers.velmoraCredentials, { op: "get" }),
    set: (token) => call(handlers.velmoraCredentials, { op: "set", token: String(token) }).then(() => undefined),
    remove: () => call(handlers.velmoraCredentials, { op: "remove" }).then(() => undefined),
  });
  const shell = Object.freeze({
    request: (op, args) =>
      call(handlers.velmoraShell, Object.assign({}, args === undefined || args === null ? {} : args, { op: String(op) })),
    softwareRendering,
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

inline std::string page_script(bool software_rendering) {
  return std::string("(() => {\n  const softwareRendering = ") + (software_rendering ? "true" : "false") +
         ";\n  const softwareRenderingClass = \"" + kSoftwareRenderingClass + "\";" + kPageScriptBody;
}

}  // namespace velmora::shell
