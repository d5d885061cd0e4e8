// The payloads of the events the session manager sends to the windows, each a record with
// its field table (one table writes the payload and describes it for the pages' types).
#pragma once

#include <optional>
#include <string>

#include "json/write.hpp"
#include "session/engine/engine.hpp"

namespace hw::live {

// "session://pause": the session paused or going on; `talk` while the lecturer talks.
struct PauseEvent {
  bool paused = false;
  bool talk = false;
};

// "session://relay": the relay connection's state; `reason` "replaced" or the relay's
// refusal, else null.
struct RelayEvent {
  bool connected = false;
  std::optional<std::string> reason;
};

// "session://picked": the participant drawn at random.
struct PickedEvent {
  std::string label;
};

}  // namespace hw::live

namespace hw::json {

HW_JSON_RECORD(live::PauseEvent, "PauseEvent", put("paused", &T::paused), put("talk", &T::talk));
HW_JSON_RECORD(live::RelayEvent, "RelayEvent", put("connected", &T::connected), put("reason", &T::reason));
HW_JSON_RECORD(live::PickedEvent, "PickedEvent", put("label", &T::label));
// "session://answer_in" and "session://presence": the keys in byte order, as the pages
// have always received them.
HW_JSON_RECORD(session::AnswerInEvent, "AnswerInEvent", put("client_id", &T::client_id), put("label", &T::label),
               put("payload", &T::payload), put("sq_id", &T::sq_id), put("time_taken_s", &T::time_taken_s),
               put("variant", &T::variant));
HW_JSON_RECORD(session::PresenceEvent, "PresenceEvent", put("connected", &T::connected), put("label", &T::label));
HW_JSON_RECORD(session::AnswerRefusedEvent, "AnswerRefusedEvent", put("client_id", &T::client_id),
               put("sq_id", &T::sq_id));

}  // namespace hw::json
