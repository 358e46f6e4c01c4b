#include "net/http_read_aside.hpp"

#include <boost/asio/thread_pool.hpp>

namespace velmora::net {

boost::asio::any_io_executor answer_reader() {
  // Left alive at exit on purpose, like the transfer engine: a read may still be under way.
  static auto* thread = new boost::asio::thread_pool(1);
  return thread->get_executor();
}

}  // namespace velmora::net
