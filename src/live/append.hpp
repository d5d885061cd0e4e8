// Topping up a running session from its playlist: the next unused entry, and the
// questions the lecturer appends (single questions, whole blocks, a repeated block as
// a run of its own, peer-instruction pairs).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "error.hpp"
#include "live/manager.hpp"
#include "store/playlists/playlists.hpp"

namespace hw::live {

struct AppendArgs {
  std::vector<std::int64_t> question_ids;
  std::vector<std::int64_t> playlist_item_ids;  // same length; 0 or below: no item
  std::vector<std::int64_t> peer_instruction_ids;
  std::optional<std::uint32_t> repeat_run;
};

// One new session question as the cockpit opens it.
struct Appended {
  std::int64_t sq_id = 0;
  std::optional<std::int64_t> complex_id;
};

// The new session questions, written and handed to the engine all or nothing: their
// rows are written in one savepoint, the engine is told after the commit, and the rows
// (with their entries in `sq_rows`) are taken out again when the engine refuses or
// cannot be reached.
boost::asio::awaitable<Result<std::vector<Appended>>> append_playlist_items(store::Store& store, SessionManager& mgr,
                                                                            AppendArgs args);

// The next unused entry of the running session's playlist; none without a session.
Result<std::optional<store::playlists::NextPlaylistEntry>> next_playlist_entries(store::Store& store,
                                                                                  SessionManager& mgr);

}  // namespace hw::live
