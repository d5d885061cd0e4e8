/*
 * Turns a live session into one JSON object that can be stored, and fills a session from such an
 * object again. On the way out, suspend_state lays out the session's own fields, suspend_form puts
 * the caller's payload over them, and to_json produces the text with or without the relay secrets.
 * On the way back, parse_suspend_json gives a JSON value and apply_suspend_state writes it into a
 * SessionState whose questions and participants must already be loaded, because blocks and picks
 * are matched only against those present. Reading is lenient: a missing or mistyped member is
 * skipped or gets a default, and only a failed look-up of stored groups ends in an error. The
 * group plan, group set id and relay values go back to the caller as ResumeExtras.
 */
#include "session/state/suspend.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "json/json.hpp"
#include "util/decimal.hpp"

namespace hw::session {

using nlohmann::json;

namespace {

// Integers only: a fraction, a value beyond the signed range or any other type is none.
std::optional<std::int64_t> as_i64(const json& v) {
  // This test must come before is_number_integer, which is also true for unsigned values; without
  // it 9223372036854775808 would skip the range check and wrap to a negative number.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

// Non-negative integers up to 2^64 - 1; negative values, fractions and other types are none.
std::optional<std::uint64_t> as_u64(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // The JSON library keeps a number built from a signed C++ integer as signed even when it is 5,
  // so non-negative signed values have to be accepted here too.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// Looks up a key without ever throwing or inserting: a non-object or an absent key gives a
// reference to one shared null. That lets calls be nested, as in member(member(o, "podium"),
// "names"). A found value is a reference into obj, so obj must outlive it.
const json& member(const json& obj, std::string_view key) {
  static const json null_value;
  if (!obj.is_object()) return null_value;
  auto it = obj.find(key);
  return it == obj.end() ? null_value : *it;
}

// Only a JSON true counts; an absent member, a null, the number 1 or the string "true" all read as
// false.
bool flag(const json& obj, std::string_view key) {
  const json& v = member(obj, key);
  return v.is_boolean() && v.get<bool>();
}

std::string text_or_empty(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

std::optional<std::string> text_or_none(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

// Keeps the order and any duplicates, and drops just the elements as_i64 refuses: [3, "x", 3, 1.5]
// gives 3, 3. A value that is no array gives an empty list.
std::vector<std::int64_t> integer_elements(const json& v) {
  std::vector<std::int64_t> out;
  if (!v.is_array()) return out;
  for (const auto& e : v)
    if (auto i = as_i64(e)) out.push_back(*i);
  return out;
}

// Same leniency as integer_elements, so callers that must reject a list with a wrong element have
// to check the elements themselves first.
std::vector<std::string> text_elements(const json& v) {
  std::vector<std::string> out;
  if (!v.is_array()) return out;
  for (const auto& e : v)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// A signed decimal key: optional sign, then digits only, within range.
std::optional<std::int64_t> decimal_key(std::string_view key) {
  if (key.empty()) return std::nullopt;
  std::string_view digits = key;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // std::from_chars takes a minus but not a plus, so the sign is removed above and only a minus is
  // put back: "+7" parses as "7". Parsing with the minus in place also lets the lowest 64-bit
  // value through, whose digits alone would overflow.
  std::string signed_text = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t v = 0;
  auto r = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), v);
  if (r.ec != std::errc() || r.ptr != signed_text.data() + signed_text.size()) return std::nullopt;
  return v;
}

// The block's membership is not stored with its texts; it is collected from the questions'
// complex_id, so sq_ids follows the order of the session's questions.
json block_object(const SessionState& s, std::int64_t id, const UnitTexts& t) {
  json sq_ids = json::array();
  for (const auto& q : s.questions)
    if (q.complex_id == id) sq_ids.push_back(q.sq_id);
  return json{{"complex_id", id}, {"i18n", t.i18n}, {"preamble_md", t.preamble_md}, {"sq_ids", sq_ids},
              {"title", t.title}};
}

json group_object(const LiveGroup& g) {
  return json{{"letter", g.letter ? json(*g.letter) : json(nullptr)},
              {"member_ids", g.member_ids},
              {"member_labels", g.member_labels},
              {"name", g.name},
              {"slot", g.slot}};
}

UnitTexts block_texts(const json& e) {
  UnitTexts t;
  t.title = text_or_empty(member(e, "title"));
  t.preamble_md = text_or_empty(member(e, "preamble_md"));
  t.i18n = member(e, "i18n");
  return t;
}

// The pointer goes into s.questions and stays good only while that container is not resized; the
// block readers below change fields of its elements and nothing else.
LiveQuestion* find_question(SessionState& s, std::int64_t sq_id) {
  for (auto& q : s.questions)
    if (q.sq_id == sq_id) return &q;
  return nullptr;
}

// Adopts only questions that have no block yet, so a placement made before the resume stands. A
// block whose questions are all unknown or already placed is dropped whole, texts included.
void read_blocks(SessionState& s, const json& blocks) {
  if (!blocks.is_array()) return;
  for (const auto& e : blocks) {
    auto id = as_i64(member(e, "complex_id"));
    const json& sq_ids = member(e, "sq_ids");
    if (!id || !sq_ids.is_array()) continue;
    std::vector<LiveQuestion*> unplaced;
    for (std::int64_t sq : integer_elements(sq_ids)) {
      LiveQuestion* q = find_question(s, sq);
      if (q && !q->complex_id) unplaced.push_back(q);
    }
    if (unplaced.empty()) continue;
    // Texts from the playlist came in first and win.
    if (!s.complexes.contains(*id)) s.complexes.emplace(*id, block_texts(e));
    for (LiveQuestion* q : unplaced) q->complex_id = *id;
  }
}

// Unlike read_blocks this overrides: the saved texts replace those under the same id, and listed
// questions move here even if they already had a block. It therefore has to run after read_blocks,
// and a question named in both ends up in the repeat block.
void read_repeat_blocks(SessionState& s, const json& blocks) {
  if (!blocks.is_array()) return;
  for (const auto& e : blocks) {
    auto id = as_i64(member(e, "complex_id"));
    const json& sq_ids = member(e, "sq_ids");
    if (!id || !sq_ids.is_array()) continue;
    s.complexes.insert_or_assign(*id, block_texts(e));
    for (std::int64_t sq : integer_elements(sq_ids))
      if (LiveQuestion* q = find_question(s, sq)) q->complex_id = *id;
  }
}

// Reverses the decimal string keys that suspend_state writes: {"12": ["a", "b"]} becomes 12 with
// slots a and b. Entries with a non-decimal key or a non-array value are left out.
KeyedMap<std::int64_t, std::vector<std::string>> read_task_of(const json& v) {
  KeyedMap<std::int64_t, std::vector<std::string>> out;
  if (!v.is_object()) return out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!it.value().is_array()) continue;
    if (auto id = decimal_key(it.key())) out.insert_or_assign(*id, text_elements(it.value()));
  }
  return out;
}

// Slot and name are required, and an entry lacking either is skipped while the others are kept;
// member lists default to empty and the letter to none.
std::vector<LiveGroup> read_groups(const json& v) {
  std::vector<LiveGroup> out;
  if (!v.is_array()) return out;
  for (const auto& e : v) {
    const json& slot = member(e, "slot");
    const json& name = member(e, "name");
    if (!slot.is_string() || !name.is_string()) continue;
    LiveGroup g;
    g.slot = slot.get<std::string>();
    g.name = name.get<std::string>();
    g.member_ids = text_elements(member(e, "member_ids"));
    g.member_labels = text_elements(member(e, "member_labels"));
    g.letter = text_or_none(member(e, "letter"));
    out.push_back(std::move(g));
  }
  return out;
}

}  // namespace

// All or nothing, in contrast to read_groups: one malformed round, group or member discards the
// whole plan, as does an empty rounds array. The nesting is rounds, then groups, then [key, label]
// pairs. A coverage that is not a number leaves the default of GroupsPlan.
std::optional<GroupsPlan> read_groups_plan(const json& v) {
  const json& rounds = member(v, "rounds");
  if (!rounds.is_array() || rounds.empty()) return std::nullopt;
  GroupsPlan plan;
  for (const auto& round : rounds) {
    if (!round.is_array()) return std::nullopt;
    auto& groups = plan.rounds.emplace_back();
    for (const auto& group : round) {
      if (!group.is_array()) return std::nullopt;
      auto& members = groups.emplace_back();
      for (const auto& m : group) {
        if (!m.is_array() || m.size() != 2 || !m[0].is_string() || !m[1].is_string()) return std::nullopt;
        members.emplace_back(m[0].get<std::string>(), m[1].get<std::string>());
      }
    }
  }
  const json& coverage = member(v, "coverage");
  if (coverage.is_number()) plan.coverage = coverage.get<double>();
  return plan;
}

// Writes the layout read_groups_plan expects, so a plan with at least one round can be read back.
json groups_plan_value(const GroupsPlan& plan) {
  json rounds = json::array();
  for (const auto& round : plan.rounds) {
    json groups = json::array();
    for (const auto& group : round) {
      json members = json::array();
      for (const auto& [key, label] : group) members.push_back(json::array({key, label}));
      groups.push_back(std::move(members));
    }
    rounds.push_back(std::move(groups));
  }
  return json{{"coverage", plan.coverage}, {"rounds", std::move(rounds)}};
}

// An absent column stays absent, and text that does not parse to an object is returned unchanged;
// an object is parsed and written out again, so its formatting may differ from the stored text.
std::optional<std::string> suspend_json_without_secrets(std::optional<std::string_view> column) {
  if (!column) return std::nullopt;
  json parsed = parse_suspend_json(column);
  if (!parsed.is_object()) return std::string(*column);
  return to_json(SuspendState{std::move(parsed)}, Secrets::omit);
}

json SessionState::suspend_state() const {
  json o = json::object();
  o["beamer_only"] = beamer_only;
  o["review"] = review;
  o["join_closed"] = join_closed;
  o["free_grouping"] = free_grouping;
  o["followup_days"] = followup_days;

  // Sorting makes the order of the blocks depend on their ids and not on the map's iteration
  // order. The sign then picks the list: id 4 goes to blocks, id -4 to repeat_blocks, and 0 to
  // neither.
  std::vector<std::int64_t> ids;
  for (const auto& [id, t] : complexes) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  json blocks = json::array(), repeat_blocks = json::array();
  for (std::int64_t id : ids) {
    if (id > 0) blocks.push_back(block_object(*this, id, complexes.at(id)));
    if (id < 0) repeat_blocks.push_back(block_object(*this, id, complexes.at(id)));
  }
  o["blocks"] = std::move(blocks);
  o["repeat_blocks"] = std::move(repeat_blocks);

  json former = json::object();
  for (const auto& [slot, members] : former_groups) former[slot] = members;
  o["former_groups"] = std::move(former);

  std::vector<std::tuple<std::string, std::int64_t, std::string>> answered_by;
  for (const auto& [key, entry] : group_answers) {
    // Everything after the first colon is the slot, so "12:g1" gives "g1" and a slot that itself
    // holds a colon survives. The question id comes from the entry, not from the key.
    auto colon = key.find(':');
    std::string slot = colon == std::string::npos ? std::string() : key.substr(colon + 1);
    answered_by.emplace_back(std::move(slot), entry.first, entry.second);
  }
  std::sort(answered_by.begin(), answered_by.end());
  json by = json::array();
  for (const auto& [slot, sq, label] : answered_by) by.push_back(json::array({slot, sq, label}));
  o["group_answer_by"] = std::move(by);

  // The round numbers are written twice: inside group_phase and at the top level. On resume the
  // top-level pair is read only when group_phase is not an object. The keys of task_of are decimal
  // strings because JSON object keys must be text.
  if (group_phase) {
    json groups = json::array();
    for (const auto& g : group_phase->groups) groups.push_back(group_object(g));
    json tasks = json::object();
    for (const auto& [sq, slots] : group_phase->task_of) tasks[util::decimal(sq)] = slots;
    o["group_phase"] = json{{"groups", std::move(groups)},
                            {"round", group_phase->round},
                            {"rounds_total", group_phase->rounds_total},
                            {"task_of", std::move(tasks)}};
    o["group_round"] = group_phase->round;
    o["rounds_total"] = group_phase->rounds_total;
  } else {
    o["group_phase"] = nullptr;
    o["group_round"] = nullptr;
    o["rounds_total"] = nullptr;
  }

  json hand = json::array();
  for (const auto& h : handouts) hand.push_back(h.to_value());
  o["handouts"] = std::move(hand);

  json hidden = json::object();
  for (const auto& [sq, terms] : hidden_terms) {
    // Questions without hidden terms are left out, and the rest are sorted so that equal sets give
    // equal output.
    if (terms.empty()) continue;
    std::vector<std::string> sorted(terms.begin(), terms.end());
    std::sort(sorted.begin(), sorted.end());
    hidden[util::decimal(sq)] = sorted;
  }
  o["hidden_terms"] = std::move(hidden);

  json picked = json::object();
  // Keyed by client_id, which is what the resume looks up, not by the key of the participants map.
  // Zero counts are omitted.
  for (const auto& [id, p] : participants)
    if (p.picked != 0) picked[p.client_id] = p.picked;
  o["picked"] = std::move(picked);

  o["podium"] = podium ? json{{"names", podium->names}} : json(nullptr);
  o["qa"] = qa.to_value();

  std::vector<std::int64_t> sent(solution_sent.begin(), solution_sent.end());
  std::sort(sent.begin(), sent.end());
  o["solution_sent"] = sent;
  o["standing_station_ids"] = standing_station_ids;
  o["station_ids"] = station_ids;
  return o;
}

// Leaves the session untouched. A payload member replaces the one of the same name from
// suspend_state. The groups_plan, group_set_id and relay members that apply_suspend_state reads
// are not written by suspend_state, so here they can come only from the payload.
SuspendState suspend_form(const SessionState& state, const json& payload) {
  SuspendState saved{state.suspend_state()};
  if (payload.is_object())
    for (auto it = payload.begin(); it != payload.end(); ++it) saved.object[it.key()] = it.value();
  return saved;
}

// Unlike suspend_form this changes the live session: every question loses its deadline before the
// state is taken.
SuspendState suspend_session(SessionState& state, const json& payload) {
  for (auto& q : state.questions) q.deadline_ms.reset();
  return suspend_form(state, payload);
}

std::string to_json(const SuspendState& saved, Secrets secrets) {
  if (secrets == Secrets::keep || !saved.object.is_object()) return hw::json::dump(saved.object);
  // Erasing from a copy keeps the relay members in the caller's object. Erasing a key that is
  // absent does nothing.
  json copy = saved.object;
  copy.erase("relay_key");
  copy.erase("relay_host_token");
  return hw::json::dump(copy);
}

// Absent column, unparseable text and a literal null all give JSON null, so callers cannot tell
// them apart.
json parse_suspend_json(std::optional<std::string_view> column) {
  if (!column) return nullptr;
  auto parsed = hw::json::parse(*column);
  if (!parsed) return nullptr;
  return std::move(*parsed);
}

hw::Result<ResumeExtras> apply_suspend_state(SessionState& s, const json& o, const ResumeSource& db) {
  // The order matters: repeat blocks take over questions that the first call may just have placed.
  read_blocks(s, member(o, "blocks"));
  read_repeat_blocks(s, member(o, "repeat_blocks"));

  s.beamer_only = flag(o, "beamer_only");
  s.review = flag(o, "review");
  s.join_closed = flag(o, "join_closed");
  // The value is capped at 30, so 45 becomes 30; negative, fractional or missing values give 0.
  if (auto days = as_u64(member(o, "followup_days")))
    s.followup_days = static_cast<std::uint32_t>(std::min<std::uint64_t>(*days, 30));
  else
    s.followup_days = 0;

  // Handouts are taken over only if every entry can be read; one bad entry leaves s.handouts as it
  // was.
  if (const json& h = member(o, "handouts"); h.is_array()) {
    std::vector<Handout> read;
    bool ok = true;
    for (const auto& e : h) {
      auto one = Handout::deserialize(e);
      if (!one) {
        ok = false;
        break;
      }
      read.push_back(std::move(*one));
    }
    if (ok) s.handouts = std::move(read);
  }
  if (const json& w = member(o, "qa"); !w.is_null())
    if (auto wall = QaWall::deserialize(w)) s.qa = std::move(*wall);
  // The counter is raised to the database's highest number and never lowered: 4 with a stored 9
  // becomes 9, while 12 stays 12. The range test keeps the cast to 32 bits from wrapping.
  if (db.max_qa_no && *db.max_qa_no >= 0 && *db.max_qa_no < (std::int64_t{1} << 32))
    s.qa.next_id = std::max(s.qa.next_id, static_cast<std::uint32_t>(*db.max_qa_no));
  // Nothing is on show after a resume; shown_file keeps what was read.
  s.qa.shown.reset();

  // Adds to what the session already holds instead of replacing it; hidden_terms below likewise
  // replaces only the questions it names.
  for (std::int64_t sq : integer_elements(member(o, "solution_sent"))) s.solution_sent.insert(sq);
  if (const json& h = member(o, "hidden_terms"); h.is_object()) {
    for (auto it = h.begin(); it != h.end(); ++it) {
      if (!it.value().is_array()) continue;
      auto id = decimal_key(it.key());
      if (!id) continue;
      KeyedSet<std::string> terms;
      for (auto& t : text_elements(it.value())) terms.insert(std::move(t));
      s.hidden_terms.insert_or_assign(*id, std::move(terms));
    }
  }

  const json& picked = member(o, "picked");
  // Walks the loaded participants, not the saved entries, so counts for unknown devices are
  // ignored and a participant without an entry keeps its count. Larger numbers are capped at the
  // 32-bit maximum.
  for (auto& [id, p] : s.participants) {
    if (auto n = as_u64(member(picked, p.client_id))) {
      p.picked = static_cast<std::uint32_t>(std::min<std::uint64_t>(*n, std::numeric_limits<std::uint32_t>::max()));
    }
  }

  // A saved arrangement takes precedence over the database. If group_phase is an object but holds
  // no readable group, no plan is set and the stored round is not consulted either.
  if (const json& phase = member(o, "group_phase"); phase.is_object()) {
    auto groups = read_groups(member(phase, "groups"));
    if (!groups.empty()) {
      GroupArrangement a;
      a.groups = std::move(groups);
      a.task_of = read_task_of(member(phase, "task_of"));
      a.round = as_i64(member(phase, "round")).value_or(1);
      // Without a saved total the current round serves as the total, so round 3 reads as 3 of 3.
      a.rounds_total = as_i64(member(phase, "rounds_total")).value_or(a.round);
      s.set_group_plan(std::move(a));
    }
  } else if (auto round = as_i64(member(o, "group_round"))) {
    if (db.groups_of_round) {
      auto stored = db.groups_of_round(*round);
      // The function's only error exit; the fields handled above have already been written to s by
      // then.
      if (!stored) return std::unexpected(stored.error());
      if (!stored->groups.empty()) {
        GroupArrangement a;
        a.groups = std::move(stored->groups);
        a.task_of = std::move(stored->task_of);
        a.round = *round;
        a.rounds_total = as_i64(member(o, "rounds_total")).value_or(*round);
        s.set_group_plan(std::move(a));
      }
    }
  }
  if (flag(o, "free_grouping")) s.set_free_grouping(true);

  s.station_ids = integer_elements(member(o, "station_ids"));
  s.standing_station_ids = integer_elements(member(o, "standing_station_ids"));

  if (const json& by = member(o, "group_answer_by"); by.is_array()) {
    KeyedMap<std::string, std::pair<std::int64_t, std::string>> read;
    bool ok = true;
    for (const auto& t : by) {
      // The size is checked before t[1] is read, and the !sq test below comes first, so t[0] and
      // t[2] are touched only for an array of three.
      std::optional<std::int64_t> sq = t.is_array() && t.size() == 3 ? as_i64(t[1]) : std::nullopt;
      if (!sq || !t[0].is_string() || !t[2].is_string()) {
        ok = false;
        break;
      }
      // The map key is rebuilt from slot and question id, since only the [slot, id, label] triple
      // is saved. Reading into a local map means one bad triple leaves s.group_answers unchanged.
      read.insert_or_assign(group_answer_key(t[0].get<std::string>(), *sq),
                            std::pair{*sq, t[2].get<std::string>()});
    }
    if (ok) s.group_answers = std::move(read);
  }
  if (const json& fg = member(o, "former_groups"); fg.is_object()) {
    KeyedMap<std::string, std::vector<std::string>> read;
    bool ok = true;
    // Also all or nothing: text_elements would quietly drop a non-string member, so each element
    // is checked before the group is taken.
    for (auto it = fg.begin(); it != fg.end() && ok; ++it) {
      if (!it.value().is_array()) ok = false;
      for (const auto& e : it.value())
        if (!e.is_string()) ok = false;
      if (ok) read.insert_or_assign(it.key(), text_elements(it.value()));
    }
    if (ok) s.former_groups = std::move(read);
  }

  // The test is on the type, not the value: a saved false still restores the podium, and only a
  // missing or non-boolean names clears it.
  if (const json& names = member(member(o, "podium"), "names"); names.is_boolean())
    s.restore_podium(names.get<bool>());
  else
    s.podium.reset();

  // The records came in beside the join path; the join look-ups need them indexed.
  s.reindex_participants();

  ResumeExtras extras;
  // The fallback to stored groups is requested only when groups_plan is not an object at all; an
  // object that read_groups_plan rejects leaves the plan empty without setting that flag.
  if (const json& plan = member(o, "groups_plan"); plan.is_object())
    extras.plan = read_groups_plan(plan);
  else
    extras.plan_from_stored_groups = true;
  extras.group_set_id = as_i64(member(o, "group_set_id"));
  extras.relay_key = text_or_none(member(o, "relay_key"));
  extras.relay_host_token = text_or_none(member(o, "relay_host_token"));
  return extras;
}

}  // namespace hw::session
