// Requests whose handlers are not written yet: each is refused or answered empty.
#include "session/engine.hpp"

namespace hw::session {

// ==== flow (question flow, units and stations, session-wide requests) ====

void Engine::on(EngineMsg::OpenQuestion& m) { m.reply.send(std::unexpected(SessionError::TransitionNotAllowed)); }
void Engine::on(EngineMsg::CloseQuestion& m) { m.reply.send(std::unexpected(SessionError::TransitionNotAllowed)); }
void Engine::on(EngineMsg::Reveal& m) { m.reply.send(std::unexpected(SessionError::TransitionNotAllowed)); }
void Engine::on(EngineMsg::OpenUnit& m) { m.reply.send(std::unexpected(SessionError::TransitionNotAllowed)); }
void Engine::on(EngineMsg::CloseUnit& m) { m.reply.send(std::unexpected(SessionError::TransitionNotAllowed)); }
void Engine::on(EngineMsg::OpenStations& m) { m.reply.send(std::unexpected(SessionError::TransitionNotAllowed)); }
void Engine::on(EngineMsg::CloseStations& m) { m.reply.send(std::unexpected(SessionError::TransitionNotAllowed)); }
void Engine::on(EngineMsg::ExcludeQuestion& m) { m.reply.send(std::unexpected(SessionError::TransitionNotAllowed)); }
void Engine::on(EngineMsg::SendSolution& m) { m.reply.send(std::unexpected(SessionError::TransitionNotAllowed)); }
void Engine::on(EngineMsg::AppendQuestions& m) { m.reply.send(std::unexpected(SessionError::TransitionNotAllowed)); }
void Engine::on(EngineMsg::SetDeadline& m) { m.reply.send(std::monostate{}); }
void Engine::on(EngineMsg::SetDeadlineLock& m) { m.reply.send(std::monostate{}); }
void Engine::on(EngineMsg::SetJoinClosed& m) { m.reply.send(std::monostate{}); }
void Engine::on(EngineMsg::Pause& m) { m.reply.send(std::monostate{}); }
void Engine::on(EngineMsg::DismissDiscussion& m) { m.reply.send(std::monostate{}); }
void Engine::on(EngineMsg::SetBeamerOnly& m) { m.reply.send(std::monostate{}); }
void Engine::on(EngineMsg::SetReview& m) { m.reply.send(std::monostate{}); }
void Engine::on(EngineMsg::SetJoinCode& m) { m.reply.send(std::monostate{}); }
void Engine::on(EngineMsg::SetQuestionLang& m) { m.reply.send(std::monostate{}); }
void Engine::on(EngineMsg::ReviewData& m) { m.reply.send(std::nullopt); }
void Engine::on(EngineMsg::Confidence& m) { m.reply.send({}); }

// ==== end of flow ====

// ==== answers (answer submission, moderation, group work) ====


// ==== end of answers ====

// ==== wall (question wall, suspend and end, podium, pick, guests, hand-outs) ====

void Engine::on(EngineMsg::QaTag& m) { m.reply.send(std::unexpected(SessionError::TransitionNotAllowed)); }
void Engine::on(EngineMsg::QaAction& m) { m.reply.send(std::unexpected(SessionError::TransitionNotAllowed)); }
void Engine::on(EngineMsg::QaHideBelow& m) { m.reply.send(std::monostate{}); }
void Engine::on(EngineMsg::QaSet& m) { m.reply.send(std::monostate{}); }
void Engine::on(EngineMsg::QaAttach& m) { m.reply.send(std::monostate{}); }
void Engine::on(EngineMsg::GuestToCourse& m) { m.reply.send(std::monostate{}); }
void Engine::on(EngineMsg::Pick& m) { m.reply.send(std::nullopt); }
void Engine::on(EngineMsg::Podium& m) { m.reply.send(nullptr); }
void Engine::on(EngineMsg::SendFiles& m) { m.reply.send(0); }
void Engine::on(EngineMsg::QaAsk&) {}
void Engine::on(EngineMsg::QaVote&) {}
void Engine::on(EngineMsg::QaDown&) {}
void Engine::on(EngineMsg::Suspend&) {}
void Engine::on(EngineMsg::End&) {}

// ==== end of wall ====

}  // namespace hw::session
