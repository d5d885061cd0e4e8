// Requests whose handlers are not written yet: each is refused or answered empty.
#include "session/engine.hpp"

namespace hw::session {

// ==== flow (question flow, units and stations, session-wide requests) ====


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
