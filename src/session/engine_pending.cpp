// Requests whose handlers are not written yet: each is refused or answered empty.
#include "session/engine.hpp"

namespace hw::session {

// ==== flow (question flow, units and stations, session-wide requests) ====


// ==== end of flow ====

// ==== answers (answer submission, moderation, group work) ====


// ==== end of answers ====

// ==== wall (question wall, suspend and end, podium, pick, guests, hand-outs) ====

// ==== end of wall ====

}  // namespace hw::session
