// Checking and storing a participant's answer, and the helpers that answer
// moderation shares. Like the state record they run on the engine task alone;
// the upload checks are passed in so the participant server can provide its own.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "session/qa.hpp"
#include "session/state/state.hpp"

namespace hw::session {

// Checks the payload against the open question `sq_id` and stores it under
// `answering_id`. True when that id had no answer to the question before.
// QuestionNotOpen / AnswerInvalid / UnknownQuestion (no record); on failure the
// state is unchanged.
std::expected<bool, SessionError> validate_answer(SessionState& state, std::string_view answering_id,
                                                  std::int64_t sq_id, nlohmann::json payload,
                                                  const UploadRefs& uploads = upload_store_refs());

// The one way an answer enters or leaves a record's live answers (`answers` of
// the participant record `answerer`): the running tallies follow. put_answer gives
// true when the record had no answer to the question before; take_answer gives
// the answer taken out, none when there was none.
bool put_answer(SessionState& state, std::string_view answerer, LiveParticipant& p, std::int64_t sq_id,
                nlohmann::json payload);
std::optional<nlohmann::json> take_answer(SessionState& state, std::string_view answerer, LiveParticipant& p,
                                          std::int64_t sq_id);
// Takes every live answer of a record that is about to go out of the tallies, and
// puts those of a record that came in under `answerer` (a record moved to a new id).
void forget_answers(SessionState& state, std::string_view answerer, const LiveParticipant& p);
void remember_answers(SessionState& state, std::string_view answerer, const LiveParticipant& p);

// Digits with "," "-" "." only, at least one digit, and (with "," read as ".")
// a finite decimal number.
bool is_numeric_text(std::string_view text);

// One file object of an answer: uploads allowed, a valid and known reference of
// an allowed type, within the question's size limit.
bool check_answer_file(const LiveQuestion& question, bool uploads_allowed, const nlohmann::json& file,
                       const UploadRefs& uploads = upload_store_refs());

// The string elements of the payload's `ideas` array, in order.
std::vector<std::string> payload_ideas(const nlohmann::json* payload);

// The ids an answer of this client may be stored under: itself, its current
// group's slot, then its former groups' slots in ascending byte order.
std::vector<std::string> answer_owners(const SessionState& state, std::string_view client_id);

// Sets label `idx` of the stored (not excluded) ideas answer; an all-empty label
// list removes the clusters entry.
IdeaLabelOutcome set_idea_label(SessionState& state, std::string_view answering_id, std::int64_t sq_id,
                                std::size_t idx, std::string_view name);


}  // namespace hw::session
