/*
 * Runs the shuffle-seed lookup and two operations of the live-session code on the store's locked
 * connection, one with_lock per call, and passes on the value or error each returns.
 */
#include "store/sessions.hpp"

#include "live/sessions.hpp"
#include "mischen.hpp"
#include "store/store.hpp"

namespace hw::store {

DbResult<std::uint64_t> session_shuffle_seed(Store& store, std::int64_t session_id) {
  return store.with_lock([&](Connection& c) { return mischen::session_seed(c.get(), session_id); });
}

DbResult<std::size_t> purge_probe_sessions(Store& store) {
  return store.with_lock([](Connection& c) { return live::probe_session_ids(c); });
}

DbResult<std::size_t> close_dangling_sessions(Store& store) {
  return store.with_lock([](Connection& c) { return live::end_dangling_sessions(c); });
}

}  // namespace hw::store
