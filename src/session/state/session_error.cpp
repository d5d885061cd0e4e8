/*
 * Turns each refusal into its fixed German text through one switch without a default label. The
 * return after the switch serves only a value that matches no enumerator. The returned views point
 * at string literals, so they stay valid for the whole run.
 */
#include "session/state/session_error.hpp"

namespace hw::session {

std::string_view to_text(SessionError e) noexcept {
  switch (e) {
    case SessionError::UnknownQuestion:
      return "Unbekannte Frage";
    case SessionError::AnotherQuestionOpen:
      return "Es ist bereits eine andere Frage geöffnet";
    case SessionError::TransitionNotAllowed:
      return "Übergang im aktuellen Status nicht erlaubt";
    case SessionError::QuestionNotOpen:
      return "Die Frage ist nicht (mehr) geöffnet";
    case SessionError::SessionEnded:
      return "Die Session ist beendet";
    case SessionError::StationsNeedGroupPhase:
      return "Stationen brauchen eine aktive Gruppenphase";
    case SessionError::AnswerInvalid:
      return "Die Antwort ist ungültig oder zu lang";
  }
  return "Übergang im aktuellen Status nicht erlaubt";
}

}  // namespace hw::session
