/*
 * Creates the shared pool of four threads on first use.
 */
#include "rt/blocking.hpp"

namespace hw::rt {

boost::asio::thread_pool& blocking_pool() {
  static auto* pool = new boost::asio::thread_pool(4);
  return *pool;
}

}  // namespace hw::rt
