// The events the process sends to the windows and what their payloads hold; the payload
// records are the ones their senders write (live/events.hpp).
#include "commands/bridge_types.hpp"
#include "commands/einlesen.hpp"
#include "live/events.hpp"
#include "live/forwarder.hpp"
#include "shell/overlay.hpp"

namespace hw::commands {

const std::vector<EventDecl>& event_table() {
  using json::write_type_of;
  static const std::vector<EventDecl> t{
      {"beamer://visibility", write_type_of<bool>},
      {"cockpit://refocus", write_type_of<std::string>},  // the label of the window that took the focus
      {"cockpit://show-live", write_type_of<std::nullptr_t>},
      {"datei-geoeffnet", write_type_of<std::nullptr_t>},
      {"fernbedienung://taste", write_type_of<std::string>},
      {"import://fortschritt", write_type_of<EinleseFortschritt>},
      {"overlay://modus", write_type_of<shell::Modus>},
      {"session://answer_in", write_type_of<session::AnswerInEvent>},
      // An answer of answer_in whose write failed: the feed drops it again.
      {"session://answer_refused", write_type_of<session::AnswerRefusedEvent>},
      {"session://pause", write_type_of<live::PauseEvent>},
      {"session://picked", write_type_of<live::PickedEvent>},
      {"session://presence", write_type_of<session::PresenceEvent>},
      {"session://relay", write_type_of<live::RelayEvent>},
      // The cockpit's snapshot of the running session, its large parts left out while unchanged.
      {"session://state", write_type_of<live::StateMessageShape>},
  };
  return t;
}

}  // namespace hw::commands
