/*
 * Keeps the basic look-ups and edits of the session record and builds what leaves it for devices
 * and the cockpit. A question goes out through question_open, which sends options and language
 * variants through participant_options and participant_i18n; these strip copies, so the stored
 * question keeps its solution. Handout reach and station views are worked out on each call from
 * the present groups and participant records. The rest are helpers for names, weighted draws,
 * result orders and JSON reading, where malformed input mostly gives a default or no value.
 */
#include "session/state/state.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

#include "i18n.hpp"
#include "json/access.hpp"
#include "question/cloze.hpp"
#include "question/mischen.hpp"
#include "question/solution.hpp"
#include "question/types.hpp"
#include "session/crypto.hpp"
#include "session/results.hpp"
#include "text/text.hpp"
#include "util/decimal.hpp"

namespace hw::session {

using nlohmann::json;

namespace {

using hw::json::member;
using hw::json::text_member;

// A choice list holds an element with a text id and a non-blank explanation.
bool has_explained_choice(const json& options) {
  const json* choices = member(options, "choices");
  if (choices == nullptr || !choices->is_array()) return false;
  return std::any_of(choices->begin(), choices->end(), [](const json& c) {
    const std::string* ex = text_member(c, "explain");
    return text_member(c, "id") != nullptr && ex != nullptr && !text::is_blank(*ex);
  });
}

// One engine per thread, seeded on the thread's first call, so shuffles on different threads share
// no state. The reference stays valid only as long as the calling thread lives.
std::mt19937_64& process_rng() {
  thread_local std::mt19937_64 rng = [] {
    std::array<std::uint8_t, 8> seed{};
    crypto::random_bytes(seed);
    std::uint64_t s = 0;
    // Packs the eight bytes into one word, first byte highest: 0x01, 0x02 become 0x0102 after two
    // steps.
    for (auto b : seed) s = (s << 8) | b;
    return std::mt19937_64(s);
  }();
  return rng;
}

// perm[i] names the source index of position i: items [A, B, C] with perm [2, 0, 1] give [C, A,
// B]. Every entry must be below items.size(), because operator[] on a const array checks no
// bounds.
json permuted(const json& items, const std::vector<std::size_t>& perm) {
  json out = json::array();
  for (std::size_t i : perm) out.push_back(items[i]);
  return out;
}

// The cockpit's fixed order of an order question: seeded by the question, drawn
// again with the next seed while it shows the correct order. With repeated item
// ids every order may equal the correct one, so the redraws are bounded.
json seeded_order(const json& items, const json& correct_order, std::int64_t sq_id) {
  constexpr int kMaxDraws = 64;
  const std::size_t n = items.size();
  // Fewer than two items cannot be reordered, and lists of different length cannot be equal; in
  // these cases the first draw is taken as it is. The length check also keeps correct_order[i]
  // below within range.
  bool can_match = n >= 2 && correct_order.is_array() && correct_order.size() == n;
  auto seed = static_cast<std::uint64_t>(sq_id);
  json order;
  // The seeds are sq_id, sq_id + 1 and so on, so the same question shows the same order on every
  // call. If all 64 draws equal the correct order, the last one is returned.
  for (int draw = 0; draw < kMaxDraws; ++draw, ++seed) {
    order = permuted(items, mischen::permutation(n, seed, 0));
    if (!can_match) break;
    bool equal = true;
    for (std::size_t i = 0; i < n && equal; ++i) {
      const json* id = member(order[i], "id");
      // An item without an id counts as a difference, which ends the redraws.
      equal = id != nullptr && *id == correct_order[i];
    }
    if (!equal) break;
  }
  return order;
}

}  // namespace

std::uint64_t now_ms() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string_view to_text(Phase p) {
  switch (p) {
    case Phase::lobby: return "lobby";
    case Phase::active: return "active";
    case Phase::ended: return "ended";
  }
  // Reached only by a value that is none of the enumerators.
  return "lobby";
}

bool LiveQuestion::has_solution() const {
  if (!solution_md.empty()) return true;
  if (has_explained_choice(options)) return true;
  // A question without variants holds null here, so the type is checked before walking the
  // languages.
  if (!i18n.is_object()) return false;
  for (const auto& [lang, variant] : i18n.items()) {
    const json* opts = member(variant, "options_json");
    if (opts != nullptr && opts->is_object() && has_explained_choice(*opts)) return true;
  }
  return false;
}

UnitTexts clone_question_texts(const UnitTexts& t) { return UnitTexts{t.title, t.preamble_md, t.i18n}; }

// The number comes first, so the first colon ends it whatever the slot contains: slot "group-a"
// and question 42 give "42:group-a".
std::string group_answer_key(std::string_view slot, std::int64_t sq_id) {
  return util::decimal(sq_id) + ":" + std::string(slot);
}

bool is_reserved_client_id(std::string_view client_id) {
  return client_id == "plenum" || client_id.starts_with("group-");
}

// ---- SessionState ----

SessionState SessionState::create(std::string join_code, std::vector<LiveQuestion> questions) {
  SessionState s;
  s.join_code = std::move(join_code);
  s.questions = std::move(questions);
  return s;
}

bool SessionState::is_real_participant(std::string_view client_id) const {
  return !is_reserved_client_id(client_id) && participants.find(client_id) != participants.end();
}

// The pointer leads into the questions vector and is null for an unknown id. Do not keep it across
// append_questions, whose insert can move the elements.
const LiveQuestion* SessionState::question(std::int64_t sq_id) const {
  for (const auto& q : questions)
    if (q.sq_id == sq_id) return &q;
  return nullptr;
}

void SessionState::append_questions(std::vector<LiveQuestion> new_questions) {
  std::size_t p = 0;
  // Walks back to the last question that has left the queue; p stays 0 when all are still queued.
  // With an open question of unit 7 at index 1, a queued one of unit 7 at index 2 and a queued one
  // without a unit at index 3, p starts at 2, steps over index 2 and ends at 3.
  for (std::size_t i = questions.size(); i-- > 0;)
    if (questions[i].status != QuestionStatus::queued) {
      p = i + 1;
      while (p < questions.size() && questions[p - 1].complex_id && questions[p].complex_id &&
             *questions[p - 1].complex_id == *questions[p].complex_id)
        ++p;
      break;
    }
  questions.insert(questions.begin() + static_cast<std::ptrdiff_t>(p), std::make_move_iterator(new_questions.begin()),
                   std::make_move_iterator(new_questions.end()));
}

bool SessionState::handout_reaches(const Handout& h, std::string_view client_id) const {
  switch (h.an.kind) {
    case HandoutAn::Kind::Alle: return true;
    case HandoutAn::Kind::Personen:
      return std::find(h.an.list.begin(), h.an.list.end(), client_id) != h.an.list.end();
    // Groups are looked up at the time of the call, so a later regrouping changes which handouts a
    // participant gets. Without a group phase a handout for groups reaches nobody.
    case HandoutAn::Kind::Gruppen: {
      if (!group_phase) return false;
      for (const auto& g : group_phase->groups) {
        if (std::find(g.member_ids.begin(), g.member_ids.end(), client_id) == g.member_ids.end()) continue;
        // The first group that holds the client decides; further groups are not searched.
        return std::find(h.an.list.begin(), h.an.list.end(), g.slot) != h.an.list.end();
      }
      return false;
    }
  }
  return false;
}

std::pair<FilesMsg, std::vector<std::string>> SessionState::add_handout(std::string text, std::vector<FileItem> files,
                                                                        HandoutAn an) {
  Handout h;
  // Continues from the last handout's id rather than from the count, so the list must stay in
  // ascending id order.
  h.msg.id = handouts.empty() ? 1 : handouts.back().msg.id + 1;
  h.msg.text = std::move(text);
  h.msg.files = std::move(files);
  h.an = std::move(an);
  h.sent_ms = now_ms();
  std::vector<std::string> recipients;
  for (const auto& [id, p] : participants)
    if (!is_reserved_client_id(id) && handout_reaches(h, id)) recipients.push_back(id);
  // The participant map has no order a caller could rely on, so the ids are sorted to give a
  // stable result.
  std::sort(recipients.begin(), recipients.end());
  // The count is fixed at sending time. Someone who joins later can still receive the handout
  // through handouts_for, but does not raise it.
  h.empfaenger = recipients.size();
  // The message is copied before the handout is moved into the list, because h must not be read
  // after that.
  FilesMsg copy = h.msg;
  handouts.push_back(std::move(h));
  return {std::move(copy), std::move(recipients)};
}

std::vector<FilesMsg> SessionState::handouts_for(std::string_view client_id) const {
  std::vector<FilesMsg> out;
  for (const auto& h : handouts)
    if (handout_reaches(h, client_id)) out.push_back(h.msg);
  return out;
}

json SessionState::participant_score(const Ranking& ranking, std::string_view client_id) {
  for (const auto& e : ranking.entries) {
    if (e.client_id != client_id) continue;
    // A list of pairs that each begin with a text becomes a JSON object. The total is the number
    // of ranked participants, not of questions.
    return {{"graded", ranking.graded},
            {"place", e.place},
            {"right", e.right},
            {"total", static_cast<std::uint32_t>(ranking.entries.size())}};
  }
  return nullptr;
}

std::optional<StationView> SessionState::station_view(std::int64_t complex_id) const {
  std::vector<const LiveQuestion*> block;
  for (const auto& q : questions)
    if (q.complex_id == complex_id) block.push_back(&q);
  if (block.empty() || !group_phase) return std::nullopt;
  // The first question of the block, in session order, stands for the whole station: its slots are
  // used for every question in it.
  auto task = group_phase->task_of.find(block.front()->sq_id);
  if (task == group_phase->task_of.end() || task->second.empty()) return std::nullopt;

  StationView v;
  v.complex_id = complex_id;
  if (auto t = complexes.find(complex_id); t != complexes.end()) {
    v.title = t->second.title;
    v.i18n = t->second.i18n;
  }
  v.slots = task->second;
  v.slot = v.slots.front();
  // A slot without a matching group adds no name, so group_names can be shorter than slots and
  // must not be indexed in parallel with it.
  for (const auto& slot : v.slots) {
    auto g = std::find_if(group_phase->groups.begin(), group_phase->groups.end(),
                          [&](const LiveGroup& x) { return x.slot == slot; });
    if (g != group_phase->groups.end()) v.group_names.push_back(g->name);
  }
  for (std::size_t i = 0; i < v.group_names.size(); ++i) v.group_name += (i ? ", " : "") + v.group_names[i];
  for (const LiveQuestion* q : block) {
    v.questions.push_back({q->sq_id, q->title});
    // A group's answer is looked up in the record kept under its slot. A question counts as
    // answered only when every slot of the station has one: with two groups and one answer it is
    // left out.
    bool all = !participants.empty() && std::all_of(v.slots.begin(), v.slots.end(), [&](const std::string& slot) {
      auto p = participants.find(slot);
      return p != participants.end() && p->second.answers.contains(q->sq_id);
    });
    if (all) v.answered.push_back(q->sq_id);
  }
  // The first open question alone sets the deadline, even when it has none; with no open question
  // the field stays empty.
  for (const LiveQuestion* q : block) {
    if (q->status != QuestionStatus::open) continue;
    v.deadline_ms = q->deadline_ms;
    break;
  }
  return v;
}

// ---- Participant view ----

json participant_options(const LiveQuestion& q, bool participant) {
  // Works on a copy because strip_solution edits in place, while the correct order is still read
  // from q.options further down.
  json out = q.options;
  if (!out.is_object()) return out;
  question::strip_solution(out, question::name(q.qtype));
  // Looked up only after the stripping, since changing the object could invalidate an iterator
  // taken earlier.
  auto items = out.find("items");
  if (items == out.end() || !items->is_array()) return out;
  if (!question::info(q.qtype).shuffles_items) return out;
  // A participant's device gets a new random order on each call, so two calls for the same
  // question can differ. Without that flag, only order questions are rearranged, by a repeatable
  // order; other types keep their stored one.
  if (participant) {
    std::vector<std::size_t> perm(items->size());
    for (std::size_t i = 0; i < perm.size(); ++i) perm[i] = i;
    std::shuffle(perm.begin(), perm.end(), process_rng());
    *items = permuted(*items, perm);
  } else if (q.qtype == question::QuestionType::order) {
    // Read from the stored options, as the copy has already lost its solution members. A missing
    // list is passed as null, which makes seeded_order accept its first draw.
    const json* correct = member(q.options, "correct_order");
    *items = seeded_order(*items, correct != nullptr ? *correct : json(), q.sq_id);
  }
  return out;
}

json participant_i18n(const LiveQuestion& q, bool keep_solutions) {
  if (!q.i18n.is_object() || q.i18n.empty()) return nullptr;
  json out = q.i18n;
  for (auto& [lang, variant] : out.items()) {
    if (!variant.is_object()) continue;
    // A cloze body carries its solutions inside the gaps, so it is masked before the
    // keep_solutions check and therefore even when solutions are kept.
    if (q.qtype == question::QuestionType::cloze) {
      if (auto b = variant.find("body_md"); b != variant.end() && b->is_string())
        *b = cloze::participant_body(b->get_ref<const std::string&>());
    }
    if (keep_solutions) continue;
    variant.erase("solution_md");
    if (auto o = variant.find("options_json"); o != variant.end())
      question::strip_solution(*o, question::name(q.qtype));
  }
  return out;
}

// solution_md is never copied. The remaining places where a solution can sit, namely the cloze
// body, the options and the variants, each go through their filter, so a new field taken from the
// question needs the same care.
QuestionOpen question_open(const LiveQuestion& q, std::uint64_t server_now_ms, bool participant,
                           std::string_view lang) {
  QuestionOpen o;
  o.sq_id = q.sq_id;
  o.title = q.title;
  o.qtype = question::name(q.qtype);
  o.round = q.round;
  o.deadline_ms = q.deadline_ms;
  o.deadline_lock = q.deadline_lock;
  o.body_md = q.qtype == question::QuestionType::cloze ? cloze::participant_body(q.body_md) : q.body_md;
  o.options = RawJson::of(participant_options(q, participant));
  o.server_now_ms = server_now_ms;
  // Queued, closed and revealed questions all count as closed for the device.
  o.closed = q.status != QuestionStatus::open;
  o.lang = std::string(lang);
  o.i18n = RawJson::of(participant_i18n(q, false));
  return o;
}

// ---- Shared functions ----

std::string default_label(std::uint32_t n) {
  // guest_number parses this form back, so the two words, the single blank and the plain decimal
  // number must change in both places.
  return std::string(i18n::tr("Teilnehmer", "Participant")) + " " + util::decimal(std::uint64_t{n});
}

std::optional<std::uint32_t> guest_number(std::string_view label) {
  auto blank = label.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  auto head = label.substr(0, blank), rest = label.substr(blank + 1);
  if (head != "Teilnehmer" && head != "Participant") return std::nullopt;
  // Accepts only what default_label writes: "Participant 0" passes, "Participant 07" does not.
  if (rest.empty() || (rest.size() > 1 && rest[0] == '0')) return std::nullopt;
  if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint32_t n = 0;
  auto r = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  // Digits alone can still exceed 32 bits: "Participant 4294967296" is out of range and gives
  // none.
  if (r.ec != std::errc() || r.ptr != rest.data() + rest.size()) return std::nullopt;
  return n;
}

// Lower-cases, folds accents, splits at blanks, then shortens the spelled-out umlauts, so "Müller"
// and "Mueller" both give "muller". The folding is lossy: "Bauer" becomes "baur", so both sides of
// a comparison must go through this function.
std::vector<std::string> name_words(std::string_view input) {
  // Each row maps every sign on its left to the text on its right. Only lower-case letters are
  // listed, so the input has to be lower-cased before the look-up.
  static constexpr std::pair<std::u32string_view, std::u32string_view> kFold[] = {
      {U"\u00DF", U"ss"},
      {U"\u00E0\u00E1\u00E2\u00E3\u00E4\u00E5\u0105", U"a"},
      {U"\u00E7\u0107\u010D", U"c"},
      {U"\u010F\u0111", U"d"},
      {U"\u00E8\u00E9\u00EA\u00EB\u0119\u011B", U"e"},
      {U"\u011F", U"g"},
      {U"\u00EC\u00ED\u00EE\u00EF\u0131", U"i"},
      {U"\u0142", U"l"},
      {U"\u00F1\u0144\u0148", U"n"},
      {U"\u00F2\u00F3\u00F4\u00F5\u00F6\u00F8\u0151", U"o"},
      {U"\u0159", U"r"},
      {U"\u015B\u015F\u0161", U"s"},
      {U"\u0165", U"t"},
      {U"\u00F9\u00FA\u00FB\u00FC\u016F\u0171", U"u"},
      {U"\u00FD\u00FF", U"y"},
      {U"\u017A\u017C\u017E", U"z"},
  };
  std::u32string folded;
  for (char32_t c : text::decode(text::to_lower(input))) {
    const std::u32string_view* to = nullptr;
    for (const auto& [from, repl] : kFold)
      if (from.find(c) != std::u32string_view::npos) to = &repl;
    // Signs that are neither letters nor digits become blanks and so split words: "Meyer-Lang"
    // gives "meyer" and "lang".
    if (to != nullptr) folded.append(*to);
    else if (text::is_alphabetic(c) || text::is_numeric(c)) folded.push_back(c);
    else folded.push_back(U' ');
  }
  std::vector<std::string> words;
  std::u32string word;
  auto flush = [&] {
    // Skips the empty word between neighbouring blanks and at the end, so no empty string enters
    // the result.
    if (word.empty()) return;
    std::string w = text::encode(word);
    for (std::string_view pair : {"ae", "oe", "ue"}) {
      std::string out;
      for (std::size_t i = 0; i < w.size(); ++i) {
        // At the last byte only one character is left to compare, which never equals a pair. The
        // pairs are plain ASCII and cannot match inside a multi-byte UTF-8 sign.
        if (w.compare(i, 2, pair) == 0) {
          out.push_back(pair[0]);
          // Together with the loop's own step this passes over the "e".
          ++i;
        } else {
          out.push_back(w[i]);
        }
      }
      w = std::move(out);
    }
    words.push_back(std::move(w));
    word.clear();
  };
  for (char32_t c : folded) {
    if (text::is_white_space(c)) flush();
    else word.push_back(c);
  }
  // The last word has no blank after it and would be lost without this call.
  flush();
  return words;
}

// Subtracts the weights from a random point on their sum until it is used up. Counts {0, 1, 3}
// weigh 1, 0.5 and 0.25, sum 1.75; with r = 0.8, x starts at 1.4, falls to 0.4 and then to -0.1,
// so index 1 is drawn.
std::optional<std::size_t> weighted_pick(const std::vector<std::uint32_t>& counts, std::mt19937_64& rng) {
  if (counts.empty()) return std::nullopt;
  double sum = 0;
  for (auto c : counts) sum += 1.0 / (static_cast<double>(c) + 1.0);
  // Keeps the upper 53 bits, as many as a double holds exactly, and scales them into 0 to just
  // below 1.
  double r = static_cast<double>(rng() >> 11) * 0x1.0p-53;
  double x = r * sum;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    x -= 1.0 / (static_cast<double>(counts[i]) + 1.0);
    if (x <= 0) return i;
  }
  // Rounding can leave x slightly above 0 after the last weight; the last candidate then takes the
  // draw.
  return counts.size() - 1;
}

// The value depends only on k and on the variable's position in names, so callers must keep the
// same list order to get the same values. For names {a, b}, k = 3 and "b", h is 1 and the index 8:
// 1.1 * -0.47 = -0.517.
std::optional<double> formula_test_value(const std::vector<std::string>& names, std::uint32_t k,
                                         std::string_view name) {
  static constexpr double kT[16] = {0.37, 1.13, 2.71, 0.59, 1.87, 3.29, 0.83, 1.41,
                                    -0.47, -1.29, -2.33, -0.71, 2.17, 0.23, -1.73, 1.61};
  auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) return std::nullopt;
  auto h = static_cast<std::uint64_t>(it - names.begin());
  // The step of 5 shares no factor with 16, so up to 16 variables take different table entries at
  // the same k. The table index repeats after 16 test points.
  return (1.0 + 0.1 * static_cast<double>(h)) * kT[(k + 5 * h) % 16];
}

namespace {

// The JSON library keeps signed and unsigned integers as separate kinds, so a non-negative number
// may arrive as either. Negative numbers, fractions and other types give none.
std::optional<std::uint64_t> unsigned_member(const json& item, std::string_view key) {
  const json* v = member(item, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

bool pos_before(const json& a, const json& b) {
  auto pa = unsigned_member(a, "pos"), pb = unsigned_member(b, "pos");
  // An item without a position comes before one that has it; two without are equal, which keeps
  // the order strict for sorting.
  if (!pa || !pb) return !pa && pb;
  return *pa < *pb;
}

}  // namespace

// The lower mean rank comes first. An item without a numeric mean gets the largest double and so
// goes last, and equal means fall back to the position.
bool rank_item_order(const json& a, const json& b) {
  auto mean = [](const json& item) {
    const json* m = member(item, "mean_rank");
    return m != nullptr && m->is_number() ? m->get<double>() : std::numeric_limits<double>::max();
  };
  double ma = mean(a), mb = mean(b);
  if (ma < mb) return true;
  if (mb < ma) return false;
  return pos_before(a, b);
}

// The larger sum comes first, and an item with a sum goes before one without. Equal or missing
// sums on both sides are settled by position.
bool budget_item_order(const json& a, const json& b) {
  auto sa = unsigned_member(a, "sum"), sb = unsigned_member(b, "sum");
  if (sa && sb && *sa != *sb) return *sa > *sb;
  if (sa.has_value() != sb.has_value()) return sa.has_value();
  return pos_before(a, b);
}

// The defaults apply to each bound separately before the check, so min 6 alone meets max 5 and
// gives (1, 5). A range 0..10 has 11 steps and is kept; -5..6 has 12 and falls back. The limits
// are tested before the subtraction, which therefore cannot overflow.
std::pair<std::int64_t, std::int64_t> scale_bounds(const json& options) {
  std::int64_t lo = 1, hi = 5;
  if (const json* m = member(options, "min")) lo = json_integer(*m).value_or(1);
  if (const json* m = member(options, "max")) hi = json_integer(*m).value_or(5);
  // Stored options keep to -10..10 and 2 to 11 steps; anything else (an older or
  // hand-edited record) must not size a result, so it falls back like min >= max.
  if (lo >= hi || lo < -10 || hi > 10 || hi - lo + 1 > 11) return {1, 5};
  return {lo, hi};
}

std::vector<std::string> scale_statements(const json& options) {
  std::vector<std::string> out;
  const json* list = member(options, "statements");
  if (list == nullptr || !list->is_array()) return out;
  // Entries without a text id are skipped, so an index in the result need not match the index in
  // the options.
  for (const auto& e : *list)
    if (const std::string* id = text_member(e, "id")) out.push_back(*id);
  return out;
}

std::optional<std::pair<std::string, std::vector<std::vector<std::string>>>> cloze_variant_gaps(
    std::size_t base_gaps, std::string_view lang, const json& variant) {
  const std::string* body = text_member(variant, "body_md");
  if (body == nullptr) return std::nullopt;
  auto gaps = cloze::gaps(*body);
  // Gaps are matched by position across languages, so a variant with a different number of them
  // cannot be lined up and is left out whole.
  if (gaps.size() != base_gaps) return std::nullopt;
  std::vector<std::vector<std::string>> solutions;
  for (auto& g : gaps) solutions.push_back(std::move(g.solutions));
  return std::pair{std::string(lang), std::move(solutions)};
}

std::optional<ClusteredAnswer> answers_with_clusters(std::int64_t sq_id, std::string_view client_id,
                                                      const LiveParticipant& p) {
  auto a = p.answers.find(sq_id);
  if (a == p.answers.end()) return std::nullopt;
  // Answer and cluster are copied, so the result does not depend on the participant record
  // afterwards.
  ClusteredAnswer out{std::string(client_id), a->second, std::nullopt};
  if (auto c = p.clusters.find(sq_id); c != p.clusters.end()) out.cluster = c->second;
  return out;
}

// Both ids must stay readable throughout, so neither may view a string stored in the wall that is
// being changed.
void rename_device(QaWall& wall, std::string_view old_id, std::string_view new_id) {
  if (auto r = wall.rates.find(std::string(old_id)); r != wall.rates.end()) {
    // The value is moved out before the erase, which ends the iterator. A rate already kept under
    // new_id is overwritten.
    QaRate rate = std::move(r->second);
    wall.rates.erase(r);
    wall.rates[std::string(new_id)] = std::move(rate);
  }
  // These are sets, so when both ids voted on an entry a single vote remains.
  auto rename_in = [&](std::set<std::string>& ids) {
    if (auto it = ids.find(std::string(old_id)); it != ids.end()) {
      ids.erase(it);
      ids.insert(std::string(new_id));
    }
  };
  for (auto& item : wall.items) {
    if (item.client_id == old_id) item.client_id = std::string(new_id);
    rename_in(item.voters);
    rename_in(item.downvoters);
    // Must follow the renaming: if the old device voted on an entry asked by the new one, the vote
    // now carries the asker's own id and is dropped here.
    item.voters.erase(item.client_id);
    item.downvoters.erase(item.client_id);
  }
}

std::vector<std::uint32_t> zeroed_counts(std::size_t n) { return std::vector<std::uint32_t>(n, 0); }

// ---- Point budget as text ----

std::optional<std::string> points_item_label(const json& payload, const json& options, std::string_view item_id) {
  // The points decide first: without a usable number there is no label, whatever the options say.
  // Points {"a": 3} and an item "a" with the text "Bus" give "Bus: 3"; if the text is blank or the
  // item is not listed, the id stands in, "a: 3".
  const json* points = member(payload, "points");
  const json* v = points != nullptr ? member(*points, item_id) : nullptr;
  auto n = v != nullptr ? json_non_negative(*v) : std::nullopt;
  if (!n) return std::nullopt;
  // The item's name: the first element with this id, its text when not blank.
  std::string name(item_id);
  if (const json* items = member(options, "items"); items != nullptr && items->is_array()) {
    for (const auto& e : *items) {
      const std::string* id = text_member(e, "id");
      if (id == nullptr || *id != item_id) continue;
      if (const std::string* t = text_member(e, "text_md"); t != nullptr && !text::is_blank(*t)) name = *t;
      // Stops at the first element with this id even when its text is blank; a later duplicate
      // never supplies the name.
      break;
    }
  }
  return name + ": " + util::decimal(*n);
}

// Ids without a usable number are dropped, so the result can be shorter than item_ids.
std::vector<std::string> points_answer_text(const std::vector<std::string>& item_ids, const json& payload,
                                            const json& options) {
  std::vector<std::string> out;
  for (const auto& id : item_ids)
    if (auto t = points_item_label(payload, options, id)) out.push_back(std::move(*t));
  return out;
}

}  // namespace hw::session
