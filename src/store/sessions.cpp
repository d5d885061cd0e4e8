#include "store/sessions.hpp"

#include "mischen.hpp"
#include "store/store.hpp"

namespace hw::store {

DbResult<std::uint64_t> session_shuffle_seed(Store& store, std::int64_t session_id) {
  return store.with_lock([&](Connection& c) { return mischen::session_seed(c.get(), session_id); });
}

}  // namespace hw::store
