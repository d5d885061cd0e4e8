/*
 * Rebuilds a suspended session from its tables and starts it as a live session again. The restore
 * runs under the store's lock in a fixed order: row, questions, blocks, state, participants,
 * answers and finally the suspend form on top. Earlier steps build the maps that translate
 * database row ids into question numbers and client ids, and later steps depend on them. The
 * resume then moves the result into a start request and clears the suspension only once the
 * session runs. Failures after the suspension columns have been read put those columns back.
 */
#include "live/resume.hpp"

#include "live/relay_start.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "i18n.hpp"
#include "json/json.hpp"
#include "live/prepare.hpp"
#include "live/session_store.hpp"
#include "question/mischen.hpp"
#include "store/answers/answers.hpp"
#include "store/core/rows.hpp"
#include "store/core/store.hpp"
#include "store/playlists/playlists.hpp"
#include "store/questions/questions.hpp"
#include "text/text.hpp"

namespace hw::live::resume {
namespace {

using nlohmann::json;
using session::LiveQuestion;
using session::QuestionStatus;
using store::Connection;

// The built-in relay, used when neither the cockpit nor the environment names one.

AppError not_suspended() {
  return invalid_tr("Diese Session ist nicht unterbrochen", "This session is not suspended");
}

// Only text that does not parse yields the fallback; valid JSON of another shape passes through,
// so callers test the type themselves.
json parse_or(std::string_view text, json fallback) {
  auto v = hw::json::parse(text);
  if (!v) return fallback;
  return std::move(*v);
}

// The raw columns of one session question. An empty stamp means the event has not happened;
// `group` is a session_groups row id.
struct QuestionRowIn {
  std::int64_t id = 0;
  std::int64_t question_id = 0;
  std::int64_t round = 1;
  std::optional<std::string> opened, closed, revealed;
  std::optional<std::int64_t> item;
  std::optional<std::int64_t> group;
};

// The later of two optional stamps (datetime text compares as text).
const std::optional<std::string>& later(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // The result refers to one of the arguments, so both must outlive it. It is empty only when both
  // are.
  if (!a) return b;
  if (!b) return a;
  return *a < *b ? b : a;
}

// Derives the status from the stamps alone. Opened 10:00, closed 10:05 and opened again 10:07 is
// open, since the last opening is newer than the last end. Equal stamps count as ended, and a
// revealed question stays revealed even if it was closed later.
QuestionStatus status_of(const QuestionRowIn& r) {
  const auto& ended = later(r.closed, r.revealed);
  if (r.opened && (!ended || *r.opened > *ended)) return QuestionStatus::open;
  if (r.revealed) return QuestionStatus::revealed;
  if (r.closed) return QuestionStatus::closed;
  if (r.opened) return QuestionStatus::open;
  return QuestionStatus::queued;
}

// The group tables of the session, read once and only when a rebuild needs them.
class StoredGroups {
 public:
  StoredGroups(Connection& conn, std::int64_t session_id) : conn_(conn), session_id_(session_id) {}

  // session_participants.id values of one group's members, ascending.
  Result<const std::vector<std::int64_t>*> members(std::int64_t group_id) {
    // The first call reads the members of all the session's groups in one query; later calls are
    // answered from the map.
    if (!loaded_) {
      HW_TRY(st, conn_.prepare(
                     "SELECT m.group_id, m.session_participant_id FROM session_group_members m "
                     "JOIN session_groups g ON g.id = m.group_id WHERE g.session_id = ?1 "
                     "ORDER BY m.group_id, m.session_participant_id"));
      st.bind_all(session_id_);
      HW_CHECK(store::each_row(st, [&](store::Row& r) {
        const std::int64_t g = r.i(0);
        const std::int64_t sp = r.i(1);
        // A row whose columns could not be read must not leave a made-up id in the map.
        if (r.ok()) by_group_[g].push_back(sp);
      }));
      loaded_ = true;
    }
    // Gives groups without members a stable address to return. The other pointers stay valid as
    // well, because nothing is inserted once the map is loaded.
    static const std::vector<std::int64_t> none;
    auto it = by_group_.find(group_id);
    return it == by_group_.end() ? &none : &it->second;
  }

 private:
  Connection& conn_;
  std::int64_t session_id_;
  bool loaded_ = false;
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> by_group_;
};

// 1. The row: the session's settings into `out`, its suspend form returned.
Result<json> read_session_row(Connection& conn, std::int64_t session_id, RestoredSession& out) {
  // join_verified = 1 outranks the join_mode column: the mode then reads "verified", the text
  // initial_state compares with.
  HW_TRY(st, conn.prepare(
                 "SELECT course_id, CASE WHEN join_verified = 1 THEN 'verified' ELSE join_mode END, join_code, "
                 "question_lang, playlist_id, suspended_at, ended_at, suspend_json FROM sessions WHERE id = ?1"));
  st.bind_all(session_id);
  HW_TRY(has, st.step());
  if (!has) return fail(AppError::not_found());
  store::Row r(st);
  out.course_id = r.oi(0);
  out.join_mode = r.t(1);
  out.join_code = r.t(2);
  out.question_lang = r.t(3);
  out.playlist_id = r.oi(4);
  auto suspended_at = r.ot(5);
  auto ended_at = r.ot(6);
  auto column = r.ot(7);
  // One check after the last column covers all the reads above, so it must come before any of the
  // values is used for a decision.
  if (!r.ok()) return fail(r.error());
  // An ended session is refused even if it still carries a suspension stamp.
  if (ended_at || !suspended_at) return fail(not_suspended());
  return session::parse_suspend_json(column ? std::optional<std::string_view>(*column) : std::nullopt);
}

// 2. The session questions, in play order.
Result<std::vector<QuestionRowIn>> read_question_rows(Connection& conn, std::int64_t session_id) {
  std::vector<QuestionRowIn> rows;
  // The count only sizes the vector; the rows themselves come from the second query.
  HW_TRY(n, conn.query_value<std::int64_t>("SELECT count(*) FROM session_questions WHERE session_id = ?1",
                                           session_id));
  rows.reserve(static_cast<std::size_t>(n.value_or(0)));
  // The position in this order becomes the question's number in the running session. The id
  // settles equal sort_order values, so the numbering comes out the same on each restore.
  HW_TRY(st, conn.prepare(
                 "SELECT id, question_id, round, opened_at, closed_at, revealed_at, playlist_item_id, group_id "
                 "FROM session_questions WHERE session_id = ?1 ORDER BY sort_order, id"));
  st.bind_all(session_id);
  HW_CHECK(store::each_row(st, [&](store::Row& r) {
    QuestionRowIn q;
    q.id = r.i(0);
    q.question_id = r.i(1);
    q.round = r.i(2);
    q.opened = r.ot(3);
    q.closed = r.ot(4);
    q.revealed = r.ot(5);
    q.item = r.oi(6);
    q.group = r.oi(7);
    rows.push_back(std::move(q));
  }));
  return rows;
}

// The session's questions as the running session numbers them (1, 2, ... in play order).
struct Played {
  // initial_state moves this vector into the session state; the maps and numbers below stay usable
  // afterwards.
  std::vector<LiveQuestion> questions;
  // From session_questions.id to the number in the running session.
  std::unordered_map<std::int64_t, std::int64_t> number_of_row;
  // From that number to the session_groups row id, only for questions that belong to a group.
  std::unordered_map<std::int64_t, std::int64_t> group_of_number;
  // Question numbers, chosen by time stamp and not by play order.
  std::optional<std::int64_t> last_ended, last_revealed;
};

// Turns the rows into live questions and fills the translation maps on the way. A question missing
// from the bank or a type that is not known ends the whole restore with an error, so the numbers
// never have gaps.
Result<Played> live_questions(Connection& conn, const std::vector<QuestionRowIn>& rows, std::uint64_t seed,
                              RestoredSession& out) {
  Played p;
  std::vector<LiveQuestion>& questions = p.questions;
  questions.reserve(rows.size());
  out.sq_rows = std::make_shared<SqRowMap>();
  out.sq_rows->rows.reserve(rows.size());
  p.number_of_row.reserve(rows.size());
  std::unordered_map<std::int64_t, store::questions::QuestionRow> bank;  // a peer pair reads its question once
  std::string last_ended_at, last_revealed_at;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const QuestionRowIn& r = rows[k];
    // Row 0 becomes question 1; from here on the session knows the question by this number and not
    // by its row id.
    const std::int64_t no = static_cast<std::int64_t>(k) + 1;
    auto found = bank.find(r.question_id);
    if (found == bank.end()) {
      HW_TRY(q, store::questions::get_question(conn, r.question_id));
      found = bank.emplace(r.question_id, std::move(q)).first;
    }
    const store::questions::QuestionRow& b = found->second;
    HW_TRY(type, stored_type(b.qtype));
    const store::questions::QuestionTexts texts = b.texts.value_or(store::questions::QuestionTexts{});

    LiveQuestion q;
    q.sq_id = no;
    q.question_id = r.question_id;
    q.round = r.round;
    q.playlist_item_id = r.item;
    q.status = status_of(r);
    q.qtype = type;
    q.title = b.title;
    q.body_md = texts.body_md;
    q.solution_md = texts.solution_md;
    q.options = parse_or(texts.options_json, json::object());
    // Both rounds of a peer pair pass the same seed and question id, so the inputs of the shuffle
    // do not differ between them.
    mischen::shuffle_choices(q.options, question::name(q.qtype), seed, q.question_id);
    // A first round counts as half of a pair only if the very next row is round 2 of the same
    // question. With the rows (7, round 1), (7, round 2) the first loses its "correct" entry and
    // the second keeps it, so the solution is not out before the second vote.
    const bool first_of_pair =
        r.round == 1 && k + 1 < rows.size() && rows[k + 1].question_id == r.question_id && rows[k + 1].round == 2;
    if (first_of_pair && q.options.is_object()) q.options.erase("correct");
    json variants = parse_or(texts.i18n_json, nullptr);
    // Broken text, other JSON types and an empty object all become null, leaving a single form for
    // "no variants".
    q.i18n = variants.is_object() && !variants.empty() ? std::move(variants) : json(nullptr);

    if (q.status == QuestionStatus::closed || q.status == QuestionStatus::revealed) {
      // Safe to dereference: a closed or revealed status requires at least one of the two stamps.
      const std::string& at = *later(r.closed, r.revealed);
      // With >= the later question in play order wins a tie: if questions 2 and 3 both ended at
      // 10:05, the result is 3.
      if (!p.last_ended || at >= last_ended_at) {
        p.last_ended = no;
        last_ended_at = at;
      }
    }
    // The status is revealed only if the revealed stamp is set, so *r.revealed holds a value.
    if (q.status == QuestionStatus::revealed && (!p.last_revealed || *r.revealed >= last_revealed_at)) {
      p.last_revealed = no;
      last_revealed_at = *r.revealed;
    }
    out.sq_rows->rows.emplace(no, r.id);
    p.number_of_row.emplace(r.id, no);
    if (r.group) p.group_of_number.emplace(no, *r.group);
    questions.push_back(std::move(q));
  }
  return p;
}

// 3. Question blocks of the playlist items; each question learns its block.
Result<session::KeyedMap<std::int64_t, session::UnitTexts>> question_blocks(Connection& conn,
                                                                           std::vector<LiveQuestion>& questions) {
  session::KeyedMap<std::int64_t, session::UnitTexts> blocks;
  std::vector<std::int64_t> items;
  for (const auto& q : questions)
    if (q.playlist_item_id) items.push_back(*q.playlist_item_id);
  // Without playlist items there is nothing to look up and the map of blocks stays empty.
  if (!items.empty()) {
    HW_TRY(texts, store::playlists::unit_texts(conn, items));
    std::unordered_map<std::int64_t, std::int64_t> block_of_item;
    for (auto& t : texts) {
      // Several items may belong to one block. Each gets its own entry here, while the block is
      // kept once under its complex_id with the texts read last.
      block_of_item[t.item_id] = t.complex_id;
      blocks.insert_or_assign(t.complex_id, session::UnitTexts{t.title, t.preamble_md, unit_variants(t.i18n)});
    }
    // An item for which no block came back leaves the question's complex_id unset, which
    // apply_suspend_form later reads as "outside a block".
    for (auto& q : questions)
      if (q.playlist_item_id)
        if (auto it = block_of_item.find(*q.playlist_item_id); it != block_of_item.end()) q.complex_id = it->second;
  }
  return blocks;
}

// 4. The state over the questions, with the session's settings.
session::SessionState initial_state(const RestoredSession& out, std::int64_t session_id, Played& played,
                                    session::KeyedMap<std::int64_t, session::UnitTexts> blocks) {
  // Empties played.questions, so whoever needs the number of questions has to take it before this
  // call.
  session::SessionState s = session::SessionState::create(out.join_code, std::move(played.questions));
  s.complexes = std::move(blocks);
  s.session_id = session_id;
  s.shown_reveal = played.last_revealed;
  s.last_closed = played.last_ended;
  s.question_lang = out.question_lang;
  const std::string& mode = out.join_mode;
  // Needs a course as well as the mode; read_participants relies on this flag to tell guests from
  // course members.
  s.named_with_course = mode == "named" && out.course_id.has_value();
  // A verified session sets both names_required and verified; "named" sets only the former and
  // "anonymous" neither.
  s.names_required = mode != "anonymous";
  s.anonymous = mode == "anonymous";
  s.verified = mode == "verified";
  // 5. Something was opened once: the session runs.
  if (std::any_of(s.questions.begin(), s.questions.end(),
                  [](const LiveQuestion& q) { return q.status != QuestionStatus::queued; }))
    s.phase = session::Phase::active;
  return s;
}

// 6. Participants; the client id of each participant row returned.
Result<std::unordered_map<std::int64_t, std::string>> read_participants(Connection& conn, std::int64_t session_id,
                                                                        session::SessionState& s, RestoredSession& out) {
  // Maps session_participants.id to the client id, the key under which the state holds its
  // participants. Answers and groups are stored by row id and can be assigned only through this
  // map.
  std::unordered_map<std::int64_t, std::string> client_of_row;
  HW_TRY(n, conn.query_value<std::int64_t>("SELECT count(*) FROM session_participants WHERE session_id = ?1",
                                           session_id));
  const auto count = static_cast<std::size_t>(n.value_or(0));
  client_of_row.reserve(count);
  out.participant_rows.reserve(count);
  s.participants.reserve(count);
  HW_TRY(st, conn.prepare(
                 "SELECT id, client_id, display_label, participant_id, picked_count, short_code "
                 "FROM session_participants WHERE session_id = ?1 ORDER BY id"));
  st.bind_all(session_id);
  HW_CHECK(store::each_row(st, [&](store::Row& r) {
    session::LiveParticipant p;
    const std::int64_t row = r.i(0);
    p.client_id = r.t(1);
    p.label = r.t(2);
    p.course_participant_id = r.oi(3);
    const std::int64_t picked = r.oi(4).value_or(0);
    p.short_code = r.ot(5).value_or("");
    // A row that failed to read is left out entirely, before any of the three maps is touched.
    if (!r.ok()) return;
    // Clamps the stored count to the unsigned range: NULL and -2 give 0, 5 stays 5, and 5000000000
    // gives 4294967295.
    p.picked = picked < 1 ? 0u
                          : static_cast<std::uint32_t>(std::min<std::int64_t>(picked, std::numeric_limits<std::uint32_t>::max()));
    // A guest exists only in a named session with a course: someone without a link to a course
    // participant whose client id is not a reserved one.
    p.guest = !session::is_reserved_client_id(p.client_id) && !p.course_participant_id && s.named_with_course;
    out.participant_rows[p.client_id] = row;
    client_of_row[row] = p.client_id;
    // The key is copied beforehand because `p`, which holds the same text, is moved in the same
    // call.
    std::string key = p.client_id;
    s.participants.insert_or_assign(std::move(key), std::move(p));
  }));
  return client_of_row;
}

// 7. Answers, and the questions taken out of the results.
Result<void> read_answers(Connection& conn, std::int64_t session_id, session::SessionState& s,
                          const std::unordered_map<std::int64_t, std::int64_t>& number_of_row,
                          const std::unordered_map<std::int64_t, std::string>& client_of_row) {
  HW_TRY(excluded, conn.query_column<std::int64_t>(
                       "SELECT id FROM session_questions WHERE session_id = ?1 AND excluded_at IS NOT NULL",
                       session_id));
  // The state knows questions by number, so each row id is translated; an id without a number is
  // passed over.
  for (std::int64_t id : excluded)
    if (auto it = number_of_row.find(id); it != number_of_row.end()) s.excluded_questions.insert(it->second);

  // Every row, excluded ones included, as the session holds them; a payload that is no
  // JSON by the strict reader's rules is not handed back to the session.
  const store::answers::Scope scope{.of = store::answers::Scope::Of::session,
                                    .id = session_id,
                                    .counted = false,
                                    .parse = store::answers::Scope::Parse::strict,
                                    .grade = false};
  HW_CHECK(store::answers::each_answer(conn, scope, [&](const store::answers::Asked&, store::answers::Answer& r) {
    auto number = number_of_row.find(r.session_question_id);
    auto client = client_of_row.find(r.session_participant_id);
    // An answer needs a known question, a known participant and a payload. If one is missing the
    // row is skipped whole, its grade and cluster included.
    if (number == number_of_row.end() || client == client_of_row.end() || !r.payload) return;
    auto person = s.participants.find(client->second);
    if (person == s.participants.end()) return;
    auto& payload = r.payload;
    // Decides only which map receives the payload at the end; grade, comment and cluster are kept
    // for excluded answers too.
    const bool excluded_answer = r.excluded;
    const std::optional<std::int64_t> grade = r.grade;
    std::string comment = r.grade_comment.value_or("");
    std::string cluster = r.cluster.value_or("");
    session::LiveParticipant& p = person->second;
    const std::int64_t sq = number->second;
    // A comment alone is enough for an entry. Grades are capped at 100, so 130 becomes 100; a
    // negative one leaves the number empty but keeps the comment.
    if (grade || !comment.empty()) {
      std::optional<std::uint32_t> g;
      if (grade && *grade >= 0) g = static_cast<std::uint32_t>(std::min<std::int64_t>(*grade, 100));
      p.grades.insert_or_assign(sq, session::AnswerGrade{g, std::move(comment)});
    }
    if (!cluster.empty()) p.clusters.insert_or_assign(sq, std::move(cluster));
    (excluded_answer ? p.excluded_answers : p.answers).insert_or_assign(sq, std::move(*payload));
  }));
  // Answers came in beside put_answer: results are counted afresh when first asked for.
  s.tallies.clear();
  return {};
}

// What the suspend form's rebuild reads from the tables besides the state.
struct Tafeln {
  // This and the other references point at locals and arguments of restore_session, so the struct
  // must not outlive that call.
  Connection& conn;
  std::int64_t session_id;
  const std::unordered_map<std::int64_t, std::string>& client_of_row;
  const std::unordered_map<std::int64_t, std::int64_t>& group_of_number;
  // Kept apart from the questions because their vector has moved into the state by now; the
  // numbers run from 1 to this value.
  std::size_t question_count;
  StoredGroups& stored;
};

// An unknown client gives an empty label, not an error, so lists of ids and labels stay equally
// long.
std::string label_of(const session::SessionState& s, const std::string& client) {
  auto it = s.participants.find(client);
  return it == s.participants.end() ? std::string() : it->second.label;
}

// The stored groups of one round, with their members and tasks.
Result<session::StoredRound> groups_of_round(const Tafeln& db, const session::SessionState& s, std::int64_t round) {
  session::StoredRound out_round;
  HW_TRY(st, db.conn.prepare(
                 "SELECT id, name, group_sp_id FROM session_groups WHERE session_id = ?1 AND round = ?2 ORDER BY id"));
  st.bind_all(db.session_id, round);
  std::vector<std::tuple<std::int64_t, std::string, std::optional<std::int64_t>>> groups;
  // The rows are collected first, so this query has been read to its end before members() runs its
  // own inside the loop.
  HW_CHECK(store::each_row(st, [&](store::Row& r) { groups.emplace_back(r.i(0), r.t(1), r.oi(2)); }));
  for (auto& [id, name, sp] : groups) {
    // A group acts through the participant row named by group_sp_id, and that row's client id
    // becomes its slot. Without a known one the group is skipped together with its tasks.
    auto slot = sp ? db.client_of_row.find(*sp) : db.client_of_row.end();
    if (slot == db.client_of_row.end()) continue;
    session::LiveGroup g;
    g.slot = slot->second;
    g.name = std::move(name);
    HW_TRY(members, db.stored.members(id));
    for (std::int64_t m : *members) {
      // Ids and labels are appended together or not at all, so the two lists match index by index.
      auto c = db.client_of_row.find(m);
      if (c == db.client_of_row.end()) continue;
      g.member_ids.push_back(c->second);
      g.member_labels.push_back(label_of(s, c->second));
    }
    // Looks for the questions assigned to this group. If questions 4 and 6 belong to it,
    // task_of[4] and task_of[6] both receive its slot.
    for (std::int64_t no = 1; no <= static_cast<std::int64_t>(db.question_count); ++no)
      if (auto it = db.group_of_number.find(no); it != db.group_of_number.end() && it->second == id)
        out_round.task_of[no].push_back(g.slot);
    out_round.groups.push_back(std::move(g));
  }
  return out_round;
}

// The plan of every stored round, for a form that holds none.
Result<std::optional<session::GroupsPlan>> plan_of_stored_groups(const Tafeln& db, const session::SessionState& s) {
  // Sorting by round and then id fixes the order of the groups within each round of the plan.
  HW_TRY(st, db.conn.prepare("SELECT id, round FROM session_groups WHERE session_id = ?1 ORDER BY round, id"));
  st.bind_all(db.session_id);
  std::vector<std::pair<std::int64_t, std::int64_t>> groups;
  HW_CHECK(store::each_row(st, [&](store::Row& r) { groups.emplace_back(r.i(0), r.i(1)); }));
  // No stored groups means no plan at all, and the caller then leaves extras.plan as it is.
  if (groups.empty()) return std::optional<session::GroupsPlan>();
  session::GroupsPlan plan;
  for (const auto& [id, stored_round] : groups) {
    // Rounds count from 1 while the vector counts from 0, and a stored 0 or negative round is
    // taken as 1. Stored rounds 1 and 3 give three entries, the second of them empty.
    const auto round = static_cast<std::size_t>(std::max<std::int64_t>(stored_round, 1));
    if (plan.rounds.size() < round) plan.rounds.resize(round);
    // The group's list is added before its members are known, so a group with no known member
    // still appears as an empty list.
    auto& members = plan.rounds[round - 1].emplace_back();
    HW_TRY(ids, db.stored.members(id));
    for (std::int64_t m : *ids)
      if (auto c = db.client_of_row.find(m); c != db.client_of_row.end()) members.emplace_back(c->second, label_of(s, c->second));
  }
  return std::optional(std::move(plan));
}

// 8. The suspend form over what the tables gave.
Result<session::ResumeExtras> apply_suspend_form(const Tafeln& db, session::SessionState& s, const json& saved) {
  // MAX over no rows yields one row holding NULL, hence an optional within an optional; the line
  // below folds both empty cases into one.
  HW_TRY(max_qa, db.conn.query_value<std::optional<std::int64_t>>(
                     "SELECT MAX(qa_no) FROM session_qa WHERE session_id = ?1", db.session_id));
  session::ResumeSource source;
  source.max_qa_no = max_qa ? *max_qa : std::nullopt;
  // Reads labels from the same state that apply_suspend_state is changing, so the participants
  // must already be in it. The callback refers to locals and is good only during this function.
  source.groups_of_round = [&](std::int64_t round) { return groups_of_round(db, s, round); };
  HW_TRY(extras, session::apply_suspend_state(s, saved, source));

  // The discussion question: the last ended one, closed (not revealed), outside a block;
  // decided once the stored blocks are in.
  if (s.last_closed) {
    const LiveQuestion* q = s.question(*s.last_closed);
    if (q && q->status == QuestionStatus::closed && !q->complex_id) s.current_question = q->sq_id;
  }

  // The tables serve as a substitute: stored groups become the plan only if the form's rebuild
  // asks for them.
  if (extras.plan_from_stored_groups) {
    HW_TRY(plan, plan_of_stored_groups(db, s));
    if (plan) extras.plan = std::move(*plan);
  }
  return extras;
}

}  // namespace

// Each step feeds the next, so the order is fixed: the maps from live_questions and
// read_participants must exist before answers and groups are read. The first failing step returns
// its error, and nothing half restored reaches the caller.
Result<RestoredSession> restore_session(Connection& conn, std::int64_t session_id) {
  RestoredSession out;
  HW_TRY(saved, read_session_row(conn, session_id, out));
  HW_TRY(rows, read_question_rows(conn, session_id));
  HW_TRY(seed, mischen::session_seed(conn.get(), session_id));
  HW_TRY(played, live_questions(conn, rows, seed, out));
  HW_TRY(blocks, question_blocks(conn, played.questions));
  // Must be taken before initial_state moves the questions away.
  const std::size_t question_count = played.questions.size();
  session::SessionState s = initial_state(out, session_id, played, std::move(blocks));
  HW_TRY(client_of_row, read_participants(conn, session_id, s, out));
  // Comes after read_participants, since it works on the state that call has just filled.
  s.restore_guest_number();
  HW_CHECK(read_answers(conn, session_id, s, played.number_of_row, client_of_row));
  StoredGroups stored(conn, session_id);
  const Tafeln db{conn, session_id, client_of_row, played.group_of_number, question_count, stored};
  HW_TRY(extras, apply_suspend_form(db, s, saved));

  out.state = std::move(s);
  out.groups_plan = std::move(extras.plan);
  out.group_set_id = extras.group_set_id;
  out.relay_key = std::move(extras.relay_key);
  out.relay_host_token = std::move(extras.relay_host_token);
  // Numbering goes on after the restored questions: with 5 of them the next one is 6.
  out.next_question_no = static_cast<std::int64_t>(question_count) + 1;
  // Reads from out.state, so it has to follow the move of `s` above.
  out.beamer_only = out.state.beamer_only;
  return out;
}

Result<RestoredSession> session_load_suspended(store::Store& store, std::int64_t session_id) {
  // The lock spans the whole restore, so the separate queries are not interleaved with other users
  // of this store's lock.
  return store.with_lock([&](Connection& conn) { return restore_session(conn, session_id); });
}

namespace {

// Puts the suspension back as it was read and closes the time log row the attempt
// opened; the write-back's own failure wins over the cause.
AppError write_back(store::Store& store, std::int64_t session_id, const SuspendColumns& columns, AppError cause) {
  if (auto r = session_write_suspended(store, session_id, columns); !r) return r.error();
  return cause;
}

}  // namespace

// Loads the session, starts it and then clears the suspension, in that order. Once `columns` has
// been read, every failure path goes through write_back, so the caller gets either a running
// session or an error with the row put back, unless the write-back itself fails.
Result<JoinInfo> resume_session(SessionManager& mgr, EventSink& sink, const ResumeArgs& args, const ResumeHooks& hooks) {
  store::Store& store = mgr.store();
  if (mgr.is_running()) return fail(already_running_error());
  HW_TRY(restored, session_load_suspended(store, args.session_id));
  // This copy is what write_back restores, so it has to be taken before anything below touches the
  // row.
  HW_TRY(columns, session_suspend_state(store, args.session_id));

  if (restored.playlist_id) {
    if (auto r = store::start_playlist_time_log(store, *restored.playlist_id, args.session_id); !r)
      return fail(write_back(store, args.session_id, columns, r.error()));
  }

  SessionStart st;
  st.session_id = args.session_id;
  st.course_id = restored.course_id;
  st.playlist_id = restored.playlist_id;
  st.state = std::move(restored.state);
  st.group_set_id = restored.group_set_id;
  st.code = restored.join_code;
  st.join_mode = restored.join_mode;
  st.question_lang = restored.question_lang;
  // The stored key decides whether a relay is used at all: without one the session resumes without
  // a relay, even if args.relay_url names an address.
  st.relay_url = default_relay_url(restored.relay_key.has_value(), args.relay_url ? std::optional<std::string_view>(*args.relay_url) : std::nullopt);
  if (restored.groups_plan) st.groups_plan = session::groups_plan_value(*restored.groups_plan);
  st.relay_key = std::move(restored.relay_key);
  st.relay_host_token = std::move(restored.relay_host_token);
  st.sq_rows = std::move(restored.sq_rows);
  st.participant_rows = std::move(restored.participant_rows);
  st.next_question_no = restored.next_question_no;
  // Takes effect only if a relay address was found in the lines above.
  st.saal = args.saal && st.relay_url.has_value();
  st.beamer_only = restored.beamer_only;
  st.allow_guests = true;

  auto info = start_live_session(mgr, sink, std::move(st));
  if (!info) return fail(write_back(store, args.session_id, columns, info.error()));
  // Runs once the session is live but before the suspension is cleared, so it has also been called
  // when that last step fails.
  if (hooks.started) hooks.started();

  // Only now may the row stop saying "suspended": a process that dies before this
  // line leaves a session that can be resumed again.
  if (auto cleared = session_clear_suspended(store, args.session_id); !cleared) {
    // The session must not run while its row still names a suspension: stop it
    // without an end, so the row stays resumable.
    if (mgr.running_session_id() == args.session_id)
      if (auto taken = mgr.take()) finish_session_tasks(mgr, std::move(*taken));
    return fail(write_back(store, args.session_id, columns, cleared.error()));
  }
  return info;
}

}  // namespace hw::live::resume
