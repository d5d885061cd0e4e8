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

void Engine::on(EngineMsg::WordcloudHide& m) { m.reply.send(std::unexpected(SessionError::TransitionNotAllowed)); }
void Engine::on(EngineMsg::RemoveParticipant& m) { m.reply.send(std::unexpected(SessionError::TransitionNotAllowed)); }
void Engine::on(EngineMsg::ExcludeAnswer& m) { m.reply.send(std::unexpected(SessionError::TransitionNotAllowed)); }
void Engine::on(EngineMsg::GradeAnswer& m) { m.reply.send(std::unexpected(SessionError::TransitionNotAllowed)); }
void Engine::on(EngineMsg::ClusterAnswer& m) { m.reply.send(std::unexpected(SessionError::TransitionNotAllowed)); }
void Engine::on(EngineMsg::IdeaGroup& m) { m.reply.send(std::unexpected(SessionError::TransitionNotAllowed)); }
void Engine::on(EngineMsg::IdeaGroupByKeys& m) { m.reply.send(std::unexpected(SessionError::TransitionNotAllowed)); }
void Engine::on(EngineMsg::IdeaGroupAdd& m) { m.reply.send(std::unexpected(SessionError::TransitionNotAllowed)); }
void Engine::on(EngineMsg::IdeaGroupRemove& m) { m.reply.send(std::unexpected(SessionError::TransitionNotAllowed)); }
void Engine::on(EngineMsg::IdeaGroupRename& m) { m.reply.send(std::unexpected(SessionError::TransitionNotAllowed)); }
void Engine::on(EngineMsg::ClusterRename& m) { m.reply.send(std::unexpected(SessionError::TransitionNotAllowed)); }
void Engine::on(EngineMsg::GroupsRound& m) { m.reply.send(std::monostate{}); }
void Engine::on(EngineMsg::FreeGrouping& m) { m.reply.send(std::monostate{}); }
void Engine::on(EngineMsg::MoveToGroup& m) { m.reply.send(std::monostate{}); }
void Engine::on(EngineMsg::Roster& m) { m.reply.send({}); }
void Engine::on(EngineMsg::NextGuestNumber& m) { m.reply.send(0); }
void Engine::on(EngineMsg::MoveMember& m) { m.reply.send(std::nullopt); }
void Engine::on(EngineMsg::AnswerSubmit&) {}
void Engine::on(EngineMsg::GroupSelf&) {}

// ==== end of answers ====

// ==== wall (question wall, suspend and end, podium, pick, guests, hand-outs) ====

// ==== end of wall ====

}  // namespace hw::session
