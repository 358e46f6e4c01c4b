#include "commands/clipboard.hpp"

#include "base/failures.hpp"
#include "commands/stream.hpp"
#include "protocol/messages.hpp"

#include <optional>
#include <utility>

namespace velmora::commands {

boost::asio::awaitable<CommandResult> send_clipboard(SessionState state, std::string text) {
  // A refused seal sends nothing: once keys are exchanged, plaintext would hand the clipboard
  // to the relay.
  std::optional<Bytes> message = co_await state.encrypt_message(protocol::encode_clipboard(text));
  if (!message) co_return fail(Failure::kEncryptionFailed);
  co_return sent_answer(co_await state.send(std::move(*message)));
}

boost::asio::awaitable<CommandResult> get_remote_clipboard(SessionState state) {
  std::optional<std::string> text = co_await state.take_remote_clipboard();
  if (!text) co_return Json(nullptr);
  co_return Json(std::move(*text));
}

}  // namespace velmora::commands
