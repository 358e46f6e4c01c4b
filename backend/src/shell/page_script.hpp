#pragma once
// Injected into our page at document start: wraps the native message handlers as
// window.__VELMORA__.invoke(name, args) and .credentials, whose promises reject with the
// plain error string (the handlers answer {ok, value} or {ok: false, error}). Every message
// carries the launch's caller key (filled in by with_caller_key), which only this script knows.
namespace velmora::shell {

inline constexpr const char* kCommandHandlerName = "velmora";
inline constexpr const char* kCredentialHandlerName = "velmoraCredentials";

inline constexpr const char* kPageScript = R"JS((() => {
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
  Object.defineProperty(window, "__VELMORA__", {
    value: Object.freeze({ invoke, credentials }),
    writable: false,
    configurable: false,
  });
})();)JS";

}  // namespace velmora::shell
