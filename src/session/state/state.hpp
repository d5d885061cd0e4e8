// The state of one running live session (SessionState) with its member records,
// the participant's view of a question (which never carries a solution before the
// reveal), handout delivery and the small functions that the session's operations
// share. The record has a single owner, the session engine's task: nothing here
// locks, and nothing blocks. Every free function below is pure unless it says so.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "question/types.hpp"
#include "session/keyed_hash.hpp"
#include "session/protocol.hpp"
#include "session/qa.hpp"
#include "session/throttle.hpp"
#include "session/state/answers_tally.hpp"
#include "session/state/session_error.hpp"
#include "session/state/store_write.hpp"
#include "session/state/transitions.hpp"

namespace hw::session {

// Milliseconds since 1970 by the system clock; a clock before 1970 gives 0.
std::uint64_t now_ms();

enum class QuestionStatus : std::uint8_t { queued = 0, open = 1, closed = 2, revealed = 3 };

// Run state of a session: nothing opened yet, something opened, ended or suspended.
enum class Phase : std::uint8_t { lobby = 0, active = 1, ended = 2 };
// "lobby", "active", "ended".
std::string_view to_text(Phase p);

// One session question, solution included.
struct LiveQuestion {
  std::optional<std::uint64_t> deadline_ms;
  std::optional<std::int64_t> complex_id;
  std::optional<std::int64_t> playlist_item_id;
  question::QuestionType qtype = question::QuestionType::open;
  std::string title;
  std::string body_md;
  std::string solution_md;
  nlohmann::json options;  // choices already in the session's order
  nlohmann::json i18n;     // language code -> variant, or null
  std::int64_t sq_id = 0;
  std::int64_t question_id = 0;
  std::int64_t round = 1;
  bool deadline_lock = false;
  QuestionStatus status = QuestionStatus::queued;

  // Whether there is a solution to reveal: a solution text, or a non-blank
  // explanation on a choice of the options or of a language variant's options.
  bool has_solution() const;
};

// The lecturer's manual grade (percent) and comment of one answer.
struct AnswerGrade {
  std::optional<std::uint32_t> grade;
  std::string comment;
};

// One device that joined, kept under its client id.
struct LiveParticipant {
  std::optional<std::int64_t> course_participant_id;
  std::optional<std::uint64_t> disconnected_at_ms;
  std::string client_id;
  std::string label;
  std::string short_code;
  KeyedMap<std::int64_t, nlohmann::json> answers;
  KeyedMap<std::int64_t, nlohmann::json> excluded_answers;
  KeyedMap<std::int64_t, AnswerGrade> grades;
  KeyedMap<std::int64_t, std::string> clusters;
  std::uint32_t picked = 0;
  bool connected = false;
  bool guest = false;
};

struct LiveGroup {
  std::string slot;
  std::string name;
  std::vector<std::string> member_ids;  // "course-<id>" for a planned member not yet present
  std::vector<std::string> member_labels;
  std::optional<std::string> letter;
};

struct GroupArrangement {
  std::vector<LiveGroup> groups;
  // Session question id -> the slots of the groups that work on it; a question
  // missing here is open to everybody.
  KeyedMap<std::int64_t, std::vector<std::string>> task_of;
  std::int64_t round = 1;
  std::int64_t rounds_total = 1;
};

// The texts of one question block (unit).
struct UnitTexts {
  std::string title;
  std::string preamble_md;
  nlohmann::json i18n;
};

// A deep copy of a block's texts.
UnitTexts clone_question_texts(const UnitTexts& t);

// The audience's tempo votes; the tempo unit records and shows them.
struct TempoVote {
  std::string value;  // "ok", "fast" or "slow"
  std::uint64_t at_ms = 0;
};
struct TempoVotes {
  KeyedMap<std::string, TempoVote> votes;
  bool enabled = false;
};

struct PodiumShown {
  nlohmann::json view;
  bool names = false;
};

struct VerifyEntry {
  std::string display_name;
  std::int64_t id = 0;
  std::string matrikel;  // the student ID
};

struct CourseCode {
  std::int64_t participant_id = 0;
  std::string name;
};

// Which records hold a personal code, a label (lower case) or a course
// participant id, so that a join looks these up instead of walking every record.
// Kept by add_participant, the moves of a rejoin or take-over and
// remove_participant; reindex_participants() rebuilds it after records were put
// in or edited directly (a restore). Entries are candidates: a look-up checks the
// record itself, so a stale entry never matches.
struct ParticipantIndex {
  KeyedMap<std::string, std::vector<std::string>> by_code;
  KeyedMap<std::string, std::vector<std::string>> by_label;
  KeyedMap<std::int64_t, std::vector<std::string>> by_course;

  void add(const std::string& client_id, const LiveParticipant& p);
  void drop(const std::string& client_id, const LiveParticipant& p);
};

// The podium ranking: entries by right answers descending, client id ascending,
// with competition places (1, 2, 2, 4).
struct Ranking {
  struct Entry {
    std::string client_id;
    std::uint32_t place = 0;
    std::uint32_t right = 0;
  };
  std::vector<Entry> entries;
  std::uint32_t graded = 0;
};

// The cockpit's view of one standing station.
struct StationQuestion {
  std::int64_t sq_id = 0;
  std::string title;
};
struct StationView {
  std::int64_t complex_id = 0;
  std::string title;
  nlohmann::json i18n;
  std::string slot;
  std::vector<std::string> slots;
  std::vector<std::string> group_names;
  std::string group_name;
  std::vector<StationQuestion> questions;
  std::vector<std::int64_t> answered;
  std::optional<std::uint64_t> deadline_ms;
};

// The key of `group_answers` for the answer a group (its slot) gave to a question.
std::string group_answer_key(std::string_view slot, std::int64_t sq_id);

// True for the reserved client ids of the pseudo participants: "plenum" and any id
// that begins with "group-".
bool is_reserved_client_id(std::string_view client_id);

struct SessionState {
  std::optional<std::int64_t> session_id;
  // The question revealed last, whose result is on show.
  std::optional<std::int64_t> shown_reveal;
  // The question whose closing may open a discussion: set by closing a single
  // question, cleared by opening, closing a unit or stations and by the end.
  std::optional<std::int64_t> current_question;
  // The question closed or revealed last: it stays on screen once finished.
  std::optional<std::int64_t> last_closed;
  std::string join_code;
  std::vector<LiveQuestion> questions;
  std::vector<VerifyEntry> verify_roster;
  std::string question_lang = "de";
  std::vector<Handout> handouts;
  std::vector<std::int64_t> station_ids;
  std::vector<std::int64_t> standing_station_ids;
  QaWall qa;
  std::optional<GroupArrangement> group_phase;
  TempoVotes tempo;
  std::optional<PodiumShown> podium;
  KeyedMap<std::string, LiveParticipant> participants;
  KeyedMap<std::string, CourseCode> course_codes;
  // The course participants the join page lists (filled before the engine starts):
  // a join counts as picked only for one of them.
  KeyedSet<std::int64_t> course_list;
  ParticipantIndex participant_index;
  // Kept by put_answer / take_answer (answers.hpp), the only writers of `answers`.
  AnswerTallies tallies;
  KeyedMap<std::int64_t, UnitTexts> complexes;
  // group_answer_key(slot, sq_id) -> (sq_id, label of the member who answered)
  KeyedMap<std::string, std::pair<std::int64_t, std::string>> group_answers;
  KeyedMap<std::string, std::vector<std::string>> former_groups;
  KeyedSet<std::int64_t> solution_sent;
  KeyedMap<std::int64_t, KeyedSet<std::string>> hidden_terms;
  KeyedSet<std::string> removed_devices;
  KeyedSet<std::int64_t> excluded_questions;
  KeyedMap<std::int64_t, std::vector<std::string>> idea_groups;
  KeyedMap<std::int64_t, std::uint64_t> paused_remaining_ms;
  std::uint64_t max_devices = 500;
  std::uint32_t next_guest_number = 1;
  std::uint32_t rejected_devices = 0;
  std::uint32_t followup_days = 0;
  bool allow_guests = false;
  // The join mode is "named" and the session has a course list to pick from.
  bool named_with_course = false;
  bool names_required = false;
  bool anonymous = false;
  bool verified = false;
  bool beamer_only = false;
  bool review = false;
  bool free_grouping = false;
  bool discussion_dismissed = false;
  bool paused = false;
  bool deadline_lock = false;
  bool join_closed = false;
  Phase phase = Phase::lobby;

  // A fresh record: these questions and this join code, everything else at its
  // initial value; each map and set hashes with its own random key. Never fails.
  static SessionState create(std::string join_code, std::vector<LiveQuestion> questions);

  // A key of `participants` that is neither "plenum" nor a "group-" id.
  bool is_real_participant(std::string_view client_id) const;

  const LiveQuestion* question(std::int64_t sq_id) const;

  // Adds a handout numbered after the last one and returns its message and the
  // real participants it reaches, by client id in ascending byte order.
  std::pair<FilesMsg, std::vector<std::string>> add_handout(std::string text, std::vector<FileItem> files,
                                                            HandoutAn an);
  // The messages of every handout that reaches `client_id`, oldest first, judged
  // by the present group arrangement.
  std::vector<FilesMsg> handouts_for(std::string_view client_id) const;
  bool handout_reaches(const Handout& handout, std::string_view client_id) const;

  // The participant's podium line {graded, place, right, total}, or null when the
  // client id is not ranked.
  static nlohmann::json participant_score(const Ranking& ranking, std::string_view client_id);

  // The cockpit's view of the station with this block id, or none when the block
  // has no question here or its first question has no groups assigned.
  std::optional<StationView> station_view(std::int64_t complex_id) const;

  // ---- Admission, participant view, answers, moderation, result dispatch ----

  // What a join leaves for the engine to send: the reply (the state message or
  // the error record), records moved from older devices, and on admission the
  // group information for the device and the store writer's record.
  struct JoinOutcome {
    struct Admitted {
      std::string label;
      StateMsg state;
      std::optional<GroupInfoMsg> group_info;
      StoreWrite::Joined joined;
    };
    std::vector<JoinMove> moves;
    std::expected<Admitted, ServerErrorMsg> reply;
    // Set when the join makes a look-up that must wait until then (LookupPace):
    // nothing else was done, and the join is to be made again once it is due.
    std::optional<std::uint64_t> held_until;
  };
  // Decides one join completely: the checks in their order, the first refusal
  // answering it; what a step before a refusal moved or counted stays. Texts are
  // in the interface language of the moment.
  JoinOutcome join(const JoinRequest& request, std::uint64_t now_ms);

  // The record's label, or the id itself when there is none.
  std::string label_of(std::string_view client_id) const;
  // Whether the client may answer the question in the present group arrangement.
  bool may_answer(std::string_view client_id, std::int64_t sq_id) const;
  // Looks a personal code up (blanks dropped, upper case). A participant holding
  // it moves to `new_client_id`; a code that is neither a participant's nor a
  // course participant's gives CodeUnknown, as does any code for a removed device.
  // Counts nothing: join() throttles failed look-ups per device and peer.
  RejoinResult resolve_rejoin(std::string_view code, std::string_view new_client_id);
  // Checks family name and student ID against `verify_roster`. Refused (Locked)
  // before the check only while the device or the relay connection is held back
  // by its own failures (verify_guard); a failure counts under the device and the
  // connection, and paces the session's code gate and the entered name (lookup_pace).
  VerifyResult verify_join(std::string_view client_id, std::string_view family_name, std::string_view matrikel,
                           std::uint64_t now_ms, std::optional<std::string_view> relay_peer = std::nullopt);
  // When the look-ups of a join may be made: of the personal code `code` (its form
  // picks the gate) and of a verification under `family_name`; none when now. `own`
  // are the device and relay connection, whose own failures put them behind others.
  std::optional<std::uint64_t> lookup_due(std::optional<std::string_view> code,
                                          std::optional<std::string_view> family_name, const LookupGuard::Keys& own,
                                          std::uint64_t now_ms);
  // Moves the record of this course participant from another device to this one.
  std::optional<Rebound> verified_join_ok(std::int64_t participant_id, std::string_view new_client_id);
  bool join_refused_closed(std::string_view client_id, bool picked, std::optional<std::int64_t> participant_id) const;
  bool name_taken(std::string_view client_id, std::string_view name) const;
  bool takeover_blocked(std::int64_t participant_id, std::uint64_t now_ms) const;
  // The old client id of the disconnected record taken over, or none.
  std::optional<std::string> take_over_name(std::int64_t participant_id, std::string_view new_client_id);
  // Admits the device (or marks a known one connected) and returns its label.
  std::string add_participant(std::string_view client_id, std::optional<std::string_view> name, bool picked,
                              std::optional<std::int64_t> participant_id);
  void set_participant_flag(std::string_view client_id, bool guest);
  // The removed participant's label, or TransitionNotAllowed for a reserved or
  // unknown id.
  std::expected<std::string, SessionError> remove_participant(std::string_view client_id);
  void restore_guest_number();
  // Rebuilds participant_index from the records, for records put in or edited
  // without the operations above.
  void reindex_participants();
  void rename_client(std::string_view old_id, std::string_view new_id);
  // Failed verifications and failed personal-code look-ups: each refuses its own
  // device and relay connection (LookupGuard); both pace the shared keys together.
  LookupGuard verify_guard{{kDeviceFailureLimit, kPeerCodeFailureLimit, kVerifyWindowMs}};
  LookupGuard code_guard{{kDeviceFailureLimit, kPeerCodeFailureLimit, kVerifyWindowMs}};
  LookupPace lookup_pace{kCodePace, kShortCodePace, kNamePace};

  // answers and moderation
  // Each acts on the first id of answer_owners(client_id) whose record holds an
  // answer to the question and returns that id; UnknownQuestion when none does.
  // Exclusion moves the answer between `answers` and `excluded_answers`.
  std::expected<std::string, SessionError> exclude_answer(std::string_view client_id, std::int64_t sq_id,
                                                          bool excluded);
  // A grade above 100 is AnswerInvalid; no grade and a blank comment clear it.
  std::expected<std::string, SessionError> grade_answer(std::string_view client_id, std::int64_t sq_id,
                                                        std::optional<std::uint64_t> grade,
                                                        std::optional<std::string_view> comment);
  // Names are normalised (white space collapsed) and hold at most 60 characters.
  std::expected<std::string, SessionError> cluster_answer(std::string_view client_id, std::int64_t sq_id,
                                                          std::string_view name);
  // The client ids whose cluster `old` (byte for byte) became `new_name`.
  std::expected<std::vector<std::string>, SessionError> cluster_rename(std::int64_t sq_id, std::string_view old,
                                                                       std::string_view new_name);
  std::expected<std::string, SessionError> set_idea_group(std::string_view client_id, std::int64_t sq_id,
                                                          std::size_t idx, std::string_view name);
  // Labels the ideas named by their idea_key; the client ids whose labels changed.
  std::expected<std::vector<std::string>, SessionError> idea_group_by_keys(std::int64_t sq_id,
                                                                           const std::vector<std::string>& keys,
                                                                           std::string_view name);
  std::expected<void, SessionError> idea_group_add(std::int64_t sq_id, std::string_view name);
  std::expected<std::vector<std::string>, SessionError> idea_group_rename(std::int64_t sq_id, std::string_view old,
                                                                          std::string_view new_name);
  std::expected<void, SessionError> wordcloud_hide(std::int64_t sq_id, std::string_view key, bool hidden);
  // Right shares per confidence level; empty when nobody gave a level or no
  // answer can be judged. Never fails.
  std::vector<ConfidenceShare> confidence(std::int64_t sq_id) const;

  // ---- Groups, podium, suspend state, reveal, display texts, appending ----

  // What a group member is told about its group.
  struct GroupInfo {
    std::string group_name;
    std::int64_t round = 1;
    std::int64_t rounds_total = 1;
    std::vector<std::string> members;
  };
  struct MoveResult {
    std::string member_id;
    std::int64_t round = 1;
    bool moved_into_slot = false;
    std::size_t target = 0;
  };

  // Replaces the group phase (none ends it). Placeholders of the new arrangement
  // are resolved against present participants by label, each new slot gets its
  // pseudo participant, and the members of the old arrangement go to
  // `former_groups`.
  void set_group_plan(std::optional<GroupArrangement> arrangement);
  // Switching on creates an empty arrangement when there is none; switching off
  // ends an arrangement in which no group has a member.
  void set_free_grouping(bool on);
  // Gives a joining device the first matching "course-" placeholder seat; the
  // group's information for `group_info`, or none.
  std::optional<GroupInfo> claim_group_slot(std::string_view client_id, std::string_view label);
  // Takes a member out of every group and, with a slot, puts it into that group;
  // none without an arrangement or for an unknown slot.
  std::optional<MoveResult> move_member(std::optional<std::string_view> client_id, std::string_view label,
                                        std::optional<std::string_view> slot);
  // Free grouping: a new group with the first free letter, joining a group by
  // letter, leaving every group.
  std::optional<std::string> create_free_group(std::string_view client_id);
  bool join_group(std::string_view client_id, std::string_view letter, bool force);
  bool leave_groups(std::string_view client_id);
  // Opening a unit or stations and closing stations; refused with the reason.
  std::expected<void, SessionError> open_unit(std::int64_t complex_id, std::optional<std::uint64_t> deadline_ms);
  std::expected<void, SessionError> open_stations(const std::vector<std::pair<std::int64_t, std::size_t>>& assignments,
                                                  std::optional<std::uint64_t> deadline_ms);
  // Each closed station's unit with its question ids, for the store writer and
  // `unit_close`.
  std::expected<std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>>, SessionError> close_stations();
  std::vector<StationView> standing_stations() const;
  // Closes every open question and ends the session.
  void end();

  // Whether the question counts for scores: revealed, gradable, not excluded, not
  // answered by a group and not superseded by a second round.
  bool question_counts(const LiveQuestion& q) const;
  // Right or wrong by manual grade (above 99) or the automatic check; none
  // without an answer or without a key.
  std::optional<bool> verdict(std::string_view client_id, const LiveQuestion& q) const;
  // The ranking of every real participant over the counting questions.
  Ranking ranking() const;
  // The podium JSON {places, more, graded, total} of a ranking.
  static nlohmann::json podium_view(const Ranking& ranking, const SessionState& state, bool names);
  // Puts the podium on show with this names setting and returns its JSON.
  nlohmann::json restore_podium(bool names);
  // The `score` message for each connected real participant after a reveal of
  // `sq_id`, by client id; empty when the question is unknown or not revealed.
  std::vector<std::pair<std::string, ScoreMsg>> score_messages(std::int64_t sq_id) const;

  // The saved form of everything the database does not hold (20 members, objects
  // sorted by key). Changes nothing, never fails.
  nlohmann::json suspend_state() const;

  // The explanations of a question's choices by choice id; null for an unknown
  // question or when no choice explains itself.
  nlohmann::json solution_choices(std::int64_t sq_id) const;
  // Per language code {solution_md, explain} of the variants that have either;
  // null when there is none.
  nlohmann::json solution_payload(std::int64_t sq_id) const;
  // Whether the revealed question `sq_id` is the result now on show (itself, or
  // a revealed question of the shown question's unit).
  bool is_shown_reveal(std::int64_t sq_id) const;
  // Every answer of the participant's group, by question id, with who gave it.
  std::vector<GroupAnswerMsg> group_answers_for(std::string_view client_id) const;

  // Inserts the questions, in order, right after the part already used (never
  // inside the unit of the question used last); before all when none was used.
  void append_questions(std::vector<LiveQuestion> new_questions);
  // Draws a connected participant (with `only_answered_active`, one that answered
  // the open question), the less often picked the likelier; counts the pick and
  // returns its client id, or none when nobody qualifies.
  std::optional<std::string> pick(bool only_answered_active, std::mt19937_64& rng);

  // live results and views

  // The live result of one session question as a JSON object (keys sorted),
  // computed afresh from the answers; {"kind":"none"} for an unknown id. Reads
  // only, never fails.
  nlohmann::json live_result(std::int64_t sq_id) const;
  // The number of participant records (pseudo participants included) holding an
  // answer to the question.
  std::size_t answer_count(std::int64_t sq_id) const;
  // Per given choice id (in the given order) how many answers chose it, through
  // `choice` (a text) or `choices` (an array of texts).
  std::vector<std::uint32_t> choice_counts(const std::vector<std::string>& choice_ids, std::int64_t sq_id) const;
  // The answers to the question, in participant map order.
  std::vector<nlohmann::json> answers_to(std::int64_t sq_id) const;

  // The live result as the phones show it: a word cloud without hidden terms,
  // cut to its term limit.
  nlohmann::json chart(std::int64_t sq_id) const;
  // The chart of a revealed question, with its solution only once it was sent.
  RevealMsg reveal_payload(const LiveQuestion& q) const;
  // Every revealed question except information slides, always with its solution.
  std::vector<FollowupItem> followup_items(std::uint64_t now_ms) const;
  // The unit whose questions are the only open ones; none while stations run.
  std::optional<UnitOpen> open_unit_view(std::uint64_t now_ms, bool participant) const;
  // The unit this client works on now (its group's station, or the open unit
  // reduced to the questions it may answer); none when there is nothing to show.
  std::optional<UnitOpen> unit_view_for(std::string_view client_id, std::uint64_t now_ms) const;
  // The closed first run whose second run waits right behind it, while the
  // session has not ended: the phones show a discussion prompt.
  std::optional<std::int64_t> discussion_question() const;
  // Everything one participant's device shows, built afresh. Reads only.
  StateMsg participant_state(std::string_view client_id, std::uint64_t now_ms) const;
  // The wall as this client sees it (its group's entries included).
  nlohmann::json qa_view_for(std::string_view client_id) const;
  // The wall view with the client's own entries and votes; null while the wall
  // is off and empty.
  nlohmann::json participant_qa(std::string_view client_id) const;
  // The cockpit's list of handouts, oldest first.
  nlohmann::json handouts_json() const;
};

// ---- The participant's view of a question -----------------------------------

// The question as a device receives it. `participant` is true for one
// participant's device (items freshly shuffled), false for cockpit and beamer.
QuestionOpen question_open(const LiveQuestion& q, std::uint64_t server_now_ms, bool participant,
                           std::string_view lang);

// A copy of the options without any solution member, items in their shown order.
// Options that are not an object come back unchanged.
nlohmann::json participant_options(const LiveQuestion& q, bool participant);

// A copy of the language variants, each with cloze gaps hidden and, unless
// `keep_solutions`, without solution text or solution members in its options;
// null when the question has no variants.
nlohmann::json participant_i18n(const LiveQuestion& q, bool keep_solutions);

// ---- Shared functions ---------------------------------------------------------

// "Teilnehmer n" / "Participant n" in the interface language.
std::string default_label(std::uint32_t n);
// The number of a default label in either language ("Participant 7" -> 7); none
// for any other label, leading zeros and signs included.
std::optional<std::uint32_t> guest_number(std::string_view label);

// The words by which a typed name and a course name are compared: lower case,
// accents folded (ß -> ss), other signs as blanks, "ae"/"oe"/"ue" -> a/o/u.
std::vector<std::string> name_words(std::string_view text);

// Index of a candidate drawn with weight 1 / (count + 1); none for no candidates.
// Draws one 64-bit word from `rng`.
std::optional<std::size_t> weighted_pick(const std::vector<std::uint32_t>& counts, std::mt19937_64& rng);

// The value of variable `name` at test point k, none when it is not in `names`.
std::optional<double> formula_test_value(const std::vector<std::string>& names, std::uint32_t k,
                                         std::string_view name);

// Strict orders of ranking and budget result items.
bool rank_item_order(const nlohmann::json& a, const nlohmann::json& b);
bool budget_item_order(const nlohmann::json& a, const nlohmann::json& b);

// Effective scale bounds: `min` (1) and `max` (5) when integers; (1, 5) unless
// min < max, both within -10..10 and at most 11 steps.
std::pair<std::int64_t, std::int64_t> scale_bounds(const nlohmann::json& options);
// The text ids of the options' `statements`, in order.
std::vector<std::string> scale_statements(const nlohmann::json& options);

// The solutions of each gap of a variant's cloze body, with the language, when the
// variant has exactly `base_gaps` gaps.
std::optional<std::pair<std::string, std::vector<std::vector<std::string>>>> cloze_variant_gaps(
    std::size_t base_gaps, std::string_view lang, const nlohmann::json& variant);

struct ClusteredAnswer {
  std::string client_id;
  nlohmann::json answer;
  std::optional<std::string> cluster;
};
// The participant's answer to `sq_id` with its cluster, when it has one.
std::optional<ClusteredAnswer> answers_with_clusters(std::int64_t sq_id, std::string_view client_id,
                                                      const LiveParticipant& p);

// Moves the wall's records of device `old_id` to `new_id`; afterwards no device
// is among the voters of an entry it asked.
void rename_device(QaWall& wall, std::string_view old_id, std::string_view new_id);

std::vector<std::uint32_t> zeroed_counts(std::size_t n);

// ---- Point budget as text ------------------------------------------------------

// "<item name>: <points>" when the payload gives the item a non-negative integer.
std::optional<std::string> points_item_label(const nlohmann::json& payload, const nlohmann::json& options,
                                             std::string_view item_id);
// The texts of every item id that carries points, in the given order.
std::vector<std::string> points_answer_text(const std::vector<std::string>& item_ids, const nlohmann::json& payload,
                                            const nlohmann::json& options);

}  // namespace hw::session
