/*
 * Checks that session errors give the same German text through to_text and through fmt formatting,
 * whichever interface language is set.
 */
#include "session/state/session_error.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "i18n.hpp"

namespace hw::session {
namespace {

TEST(SessionErrorTest, TextsAreFixedGermanWhateverTheLanguage) {
  struct Case {
    SessionError e;
    const char* text;
  };
  const Case cases[] = {
      {SessionError::UnknownQuestion, "Unbekannte Frage"},
      {SessionError::AnotherQuestionOpen, "Es ist bereits eine andere Frage geöffnet"},
      {SessionError::TransitionNotAllowed, "Übergang im aktuellen Status nicht erlaubt"},
      {SessionError::QuestionNotOpen, "Die Frage ist nicht (mehr) geöffnet"},
      {SessionError::SessionEnded, "Die Session ist beendet"},
      {SessionError::StationsNeedGroupPhase, "Stationen brauchen eine aktive Gruppenphase"},
      {SessionError::AnswerInvalid, "Die Antwort ist ungültig oder zu lang"},
  };
  // The language setting outlives this test, so it is saved here and put back at the end;
  // otherwise later tests in the same process would run in English.
  const auto before = i18n::language();
  for (auto lang : {"de", "en"}) {
    i18n::set_language(lang);
    for (const auto& c : cases) {
      EXPECT_EQ(to_text(c.e), c.text);
      EXPECT_EQ(fmt::format("{}", c.e), c.text);
    }
  }
  i18n::set_language(before);
}

}  // namespace
}  // namespace hw::session
