/*
 * Turns a page call, a name with JSON arguments, into the task of one command. CommandHost::call
 * finds the name in kCommands, and that row's run binds the arguments and calls the command
 * function, all before call returns; only the resulting task runs later. A binding error becomes a
 * finished answer of the same task type, so the caller handles one kind of result. Exceptions are
 * caught twice, in call while binding and in guarded while the task runs, and both paths end in
 * internal_error.
 */
#include "app/command_host.hpp"

#include "base/failures.hpp"
#include "base/log.hpp"
#include "commands/auth.hpp"
#include "commands/clipboard.hpp"
#include "commands/machines.hpp"
#include "commands/stream.hpp"

#include <array>
#include <exception>
#include <tuple>

namespace velmora {
namespace {

using nlohmann::json;

// How the JSON reader names a value it did not expect.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    // dump adds the quotes and escapes, so the text abc is described as string "abc".
    case json::value_t::string:
      return "string " + value.dump();
    case json::value_t::array:
    case json::value_t::binary:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// For a list_machines call without a token the whole text reads: invalid args `token` for command
// `list_machines`: command list_machines missing required key token.
Error invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
              "`: " + std::string(reason));
}

// Null stands both for arguments that are not an object and for an absent key. A key that is
// present with a JSON null gives a pointer to that null, so it is reported as a wrong type, not as
// missing. The pointer leads into args and is good only while args lives unchanged.
const json* find_arg(const json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

Error missing(std::string_view key, std::string_view command) {
  return invalid_args(key, command,
                      "command " + std::string(command) + " missing required key " + std::string(key));
}

}  // namespace

Result<std::string> bind_string(const json& args, std::string_view key, std::string_view command) {
  const json* value = find_arg(args, key);
  if (!value) return missing(key, command);
  // Nothing is converted: the number 5 is refused as integer `5`, not read as the text "5".
  if (!value->is_string()) {
    return invalid_args(key, command, "invalid type: " + describe(*value) + ", expected a string");
  }
  return value->get<std::string>();
}

Result<Bytes> bind_bytes(const json& args, std::string_view key, std::string_view command) {
  const json* value = find_arg(args, key);
  if (!value) return missing(key, command);
  // A string is refused here as well; bytes arrive only as an array of numbers, one element for
  // each byte.
  if (!value->is_array()) {
    return invalid_args(key, command, "invalid type: " + describe(*value) + ", expected a sequence");
  }
  Bytes bytes;
  bytes.reserve(value->size());
  for (const json& element : *value) {
    // Floating point elements fall to the else branch, so 3.0 is refused although its value would
    // fit.
    if (element.is_number_unsigned() || element.is_number_integer()) {
      const auto number = element.get<std::int64_t>();
      // The parser stores non-negative integers as unsigned, and one beyond the signed range would
      // turn negative in number, so unsigned values are compared in their own type. 255 passes,
      // while 256 and -1 are refused; the first bad element ends the binding and the bytes
      // gathered so far are dropped.
      if (element.is_number_unsigned() ? element.get<std::uint64_t>() > 255 : (number < 0 || number > 255)) {
        return invalid_args(key, command, "invalid value: " + describe(element) + ", expected u8");
      }
      bytes.push_back(static_cast<std::uint8_t>(number));
    } else {
      return invalid_args(key, command, "invalid type: " + describe(element) + ", expected u8");
    }
  }
  return bytes;
}

Result<std::uint64_t> bind_count(const json& args, std::string_view key, std::string_view command) {
  const json* value = find_arg(args, key);
  if (!value) return missing(key, command);
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // Parsed JSON gives non-negative integers the unsigned type, but a value built in C++ from a
  // signed int keeps the signed one; it is accepted when it is not negative. -1 and 1.0 both end
  // in the error below.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) return value->get<std::uint64_t>();
  return invalid_args(key, command, "invalid type: " + describe(*value) + ", expected u64");
}

namespace {

// Wraps a result that is already known as a task. The parameter is taken by value, so it lives in
// the coroutine's frame until the task is awaited.
boost::asio::awaitable<CommandResult> answer(CommandResult result) { co_return result; }

// Binds the arguments named by `keys` as strings in order and calls `handler` with them, at
// once: only the handler's task is left for later.
template <std::size_t N, class Handler>
boost::asio::awaitable<CommandResult> with_strings(const json& args, std::string_view command,
                                                   std::array<std::string_view, N> keys, Handler handler) {
  std::array<std::string, N> values;
  for (std::size_t i = 0; i < N; ++i) {
    auto bound = bind_string(args, keys[i], command);
    // The first key that fails decides the error: later keys are not looked at and the handler is
    // not called.
    if (!bound) return answer(Error{bound.error()});
    values[i] = std::move(bound).value();
  }
  // Moves each string into the handler's parameter at the same position as its key. The handlers
  // are plain lambdas that return a command's task; a lambda that was itself a coroutine would
  // still refer to its captures after handler is destroyed on return.
  return std::apply(handler, std::move(values));
}

using std::string;

// One page command: its name and how its arguments are bound to the call. `run` binds at once
// and returns the command's task; `args` need not outlive the call.
struct Command {
  std::string_view name;
  // A plain function pointer, so the outer lambda of a row cannot capture anything; the session
  // state comes in as a parameter and the inner lambdas capture it where they need it.
  boost::asio::awaitable<CommandResult> (*run)(SessionState state, const json& args, std::string_view name);
};

// The keys of a row stand in the order of its inner lambda's parameters. They are all strings, so
// a swapped pair would still compile and bind the wrong values. Names are matched from the top,
// and a new command needs only a new row.
const Command kCommands[] = {
    {"login",
     [](SessionState, const json& args, std::string_view name) {
       return with_strings<3>(args, name, {"serverUrl", "username", "password"},
                              [](string url, string user, string password) {
                                return commands::login(std::move(url), std::move(user), std::move(password));
                              });
     }},
    {"register",
     [](SessionState, const json& args, std::string_view name) {
       return with_strings<4>(args, name, {"serverUrl", "username", "email", "password"},
                              [](string url, string user, string email, string password) {
                                return commands::register_account(std::move(url), std::move(user),
                                                                  std::move(email), std::move(password));
                              });
     }},
    {"list_machines",
     [](SessionState, const json& args, std::string_view name) {
       return with_strings<2>(args, name, {"serverUrl", "token"}, [](string url, string token) {
         return commands::list_machines(std::move(url), std::move(token));
       });
     }},
    {"create_session",
     [](SessionState, const json& args, std::string_view name) {
       return with_strings<3>(args, name, {"serverUrl", "token", "machineId"},
                              [](string url, string token, string machine) {
                                return commands::create_session(std::move(url), std::move(token),
                                                                std::move(machine));
                              });
     }},
    {"start_stream",
     [](SessionState state, const json& args, std::string_view name) {
       return with_strings<3>(args, name, {"serverUrl", "token", "sessionId"},
                              [state](string url, string token, string session) {
                                return commands::start_stream(state, std::move(url), std::move(token),
                                                              std::move(session));
                              });
     }},
    {"stop_stream", [](SessionState state, const json&, std::string_view) { return commands::stop_stream(state); }},
    {"send_input",
     [](SessionState state, const json& args, std::string_view name) {
       auto event_data = bind_bytes(args, "eventData", name);
       // The error is wrapped anew because a Result of bytes and a CommandResult are different
       // types.
       if (!event_data) return answer(Error{event_data.error()});
       return commands::send_input(state, std::move(event_data).value());
     }},
    {"get_frame", [](SessionState state, const json&, std::string_view) { return commands::get_frame(state); }},
    {"get_frames", [](SessionState state, const json&, std::string_view) { return commands::get_frames(state); }},
    {"stream_read",
     [](SessionState state, const json& args, std::string_view name) {
       auto bytes = bind_count(args, "bytes", name);
       if (!bytes) return answer(Error{bytes.error()});
       return commands::stream_read(state, *bytes);
     }},
    {"get_remote_stats",
     [](SessionState state, const json&, std::string_view) { return commands::get_remote_stats(state); }},
    {"get_stream_status",
     [](SessionState state, const json&, std::string_view) { return commands::get_stream_status(state); }},
    {"send_clipboard",
     [](SessionState state, const json& args, std::string_view name) {
       return with_strings<1>(args, name, {"text"},
                              [state](string text) { return commands::send_clipboard(state, std::move(text)); });
     }},
    {"get_remote_clipboard",
     [](SessionState state, const json&, std::string_view) { return commands::get_remote_clipboard(state); }},
};

// A handler that throws is a bug; the page still gets a plain error instead of a hung promise.
CommandResult internal_error(std::string_view name, const std::exception& e) {
  // The exception's text goes to the log alone; the page learns just the command's name.
  log::get(log::kHost)->error("Command {} failed unexpectedly: {}", name, e.what());
  return fail(Failure::kInternalError, {name});
}

// Both parameters live in this coroutine's frame, but name is a view: the characters it points to
// must outlast the task.
boost::asio::awaitable<CommandResult> guarded(std::string_view name, boost::asio::awaitable<CommandResult> task) {
  try {
    // An exception thrown inside the command's coroutine comes out at this await, long after the
    // try block in CommandHost::call has been left.
    co_return co_await std::move(task);
  } catch (const std::exception& e) {
    co_return internal_error(name, e);
  }
}

}  // namespace

boost::asio::awaitable<CommandResult> CommandHost::call(std::string name, json args) {
  try {
    for (const Command& command : kCommands) {
      // Passes command.name rather than name: the table's text lives as long as the process, while
      // name is destroyed when this function returns and the task may still need it for an error.
      // The comparison is exact, including case.
      if (command.name == name) return guarded(command.name, command.run(state_, args, command.name));
    }
    return answer(fail("Command " + name + " not found"));
  } catch (const std::exception& e) {
    // internal_error runs right here and builds its text before name goes away, so the view it
    // takes is good.
    return answer(internal_error(name, e));
  }
}

}  // namespace velmora
