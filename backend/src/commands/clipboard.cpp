#include "commands/clipboard.hpp"

#include "commands/stream.hpp"
#include "protocol/messages.hpp"

#include <memory>
#include <optional>
#include <utility>

namespace velmora::commands {

boost::asio::awaitable<CommandResult> send_clipboard(SessionState state, std::string text) {
  // A refused seal sends nothing: once keys are exchanged, plaintext would hand the clipboard
  // to the relay. Sent when called, like input: a paste typed after a sync finds the text there.
  return answered(sent_answer(send_on_live_stream(state, protocol::encode_clipboard(text))));
}

boost::asio::awaitable<CommandResult> get_remote_clipboard(SessionState state) {
  const std::shared_ptr<LiveStream> stream = state.live();
  std::optional<std::string> text = stream ? stream->take_remote_clipboard() : std::nullopt;
  if (!text) co_return Json(nullptr);
  co_return Json(std::move(*text));
}

}  // namespace velmora::commands
