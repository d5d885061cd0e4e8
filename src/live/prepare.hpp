// Preparing a new live session: its rows, its questions as the engine plays them, its
// join code and state, then the start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "live/manager.hpp"
#include "question/types.hpp"
#include "store/playlists/playlists.hpp"

namespace hw::live {

struct PrepareArgs {
  std::optional<std::int64_t> course_id;
  std::string join_mode;
  std::vector<std::int64_t> question_ids;
  std::vector<std::int64_t> peer_instruction_ids;
  std::optional<std::string> relay_url;
  bool saal = false;
  bool beamer_only = false;
  std::optional<std::int64_t> playlist_id;
  std::optional<std::vector<std::int64_t>> playlist_item_ids;
  bool allow_empty = false;
  std::optional<bool> allow_guests;
  std::optional<std::string> question_lang;
  bool probe = false;
  bool allow_review = false;
  std::uint32_t followup_days = 0;
};

// The refusal while a session runs.
AppError already_running_error();

// The type of a stored question by its stored name; `invalid` naming it when this
// program does not know the type, so that no session plays a question it cannot grade.
Result<question::QuestionType> stored_type(std::string_view name);

// The questions of the session in play order (a peer-instruction question twice, its
// first round without `correct`), with the playlist item of each and the next free
// live number; read from the store.
struct PreparedQuestions {
  std::vector<session::LiveQuestion> questions;
  std::vector<std::optional<std::int64_t>> items;
  std::vector<std::pair<std::int64_t, session::UnitTexts>> units;  // block id -> texts
  std::int64_t next_question_no = 1;
};
Result<PreparedQuestions> prepare_questions(store::Store& store, const PrepareArgs& args);

// A question block's language variants as the session state keeps them
// (language -> {title, preamble_md}, each only where the variant has it).
nlohmann::json unit_variants(const std::map<std::string, store::playlists::UnitTextVariant>& i18n);

// The whole preparation; the JoinInfo of the started session.
Result<JoinInfo> prepare_session(SessionManager& mgr, EventSink& sink, const PrepareArgs& args);

}  // namespace hw::live
