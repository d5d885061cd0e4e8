// The error of every refusable transition on the session state. Each case has
// one fixed German text that reaches the lecturer (as a command's error) or the
// participant (as the message of a refused answer); it is never translated.
#pragma once

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

namespace hw::session {

enum class SessionError : std::uint8_t {
  UnknownQuestion,
  AnotherQuestionOpen,
  TransitionNotAllowed,
  QuestionNotOpen,
  SessionEnded,
  StationsNeedGroupPhase,
  AnswerInvalid,
};

// The case's text exactly, nothing added. Never fails.
std::string_view to_text(SessionError e) noexcept;

}  // namespace hw::session

// fmt::format("{}", e) writes to_text(e).
template <>
struct fmt::formatter<hw::session::SessionError> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(hw::session::SessionError e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(hw::session::to_text(e), ctx);
  }
};
