// Counts of session writes that did not reach the database, shared by the engine
// (which shows them in the cockpit snapshot) and the store writer (which runs on
// another thread). Every member is safe to change from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace hw::session {

struct WriteCounts {
  // Records the engine could not queue for the store writer (queue full or closed).
  std::atomic<std::uint64_t> dropped{0};
  // Records the store writer could not write, skipped ones and every attempt included
  // (the cockpit counts answers instead: Engine::answers_not_stored).
  std::atomic<std::uint64_t> failed{0};
  // The store writer's last drain of records failed for a fault of the store (a full
  // disk, say), not only for records it skipped; it clears when a drain succeeds again.
  std::atomic<bool> failing{false};
  // Drains that stored records and had no fault of the store: an answer whose write
  // failed is written again at once when this has grown since.
  std::atomic<std::uint64_t> stored_drains{0};
  // `failing` as the engine's last snapshot said it.
  std::atomic<bool> failing_shown{false};
};

}  // namespace hw::session
