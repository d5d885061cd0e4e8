/*
 * Applies the rules of the question wall. QaWall::ask checks a post against the switches, the
 * attachment rules, the limits and the blocked words, then appends a QaItem whose first status
 * follows from its reach, the moderation switch and the word check. Votes and moderation actions
 * look that entry up by id and change it in place. The view methods turn the entries into JSON for
 * the participants, for one device or for the cockpit. Asking and voting both keep their timing
 * per device in `rates`, which is not saved. Saving goes through to_value and loading through the
 * Kind readers, so the key names on both sides must agree.
 */
#include "session/qa.hpp"

#include "json/json.hpp"
#include "session/json_kinds.hpp"
#include "text/text.hpp"
#include "upload/upload.hpp"

#include <algorithm>

namespace hw::session::detail {
// Listed in the order of the QaStatus enumerators, with the same spellings that to_text and
// to_value write; a rename has to be made in all of these places.
inline constexpr std::string_view kStatusNames[] = {"pending", "open", "answered", "hidden"};
// to_text(QaAction) uses the enumerator's value as the index into this table, so a new action must
// take the same position here as in the enum.
inline constexpr std::string_view kActionNames[] = {"approve", "answer", "reopen", "hide", "show", "showfile", "unshow"};
}

namespace hw::json {

template <>
struct Kind<hw::session::QaStatus> {
  static bool read(Reader& r, hw::session::QaStatus& v) {
    return hw::session::detail::read_variant(r, v, hw::session::detail::kStatusNames, "enum QaStatus");
  }
};

template <>
struct Kind<hw::session::QaAction> {
  static bool read(Reader& r, hw::session::QaAction& v) {
    return hw::session::detail::read_variant(r, v, hw::session::detail::kActionNames, "enum QaAction");
  }
};

// The saved wall: required keys as listed, the rest with the defaults of a fresh
// wall or entry; unknown keys are skipped.
template <>
struct Kind<hw::session::QaItem> {
  static bool read(Reader& r, hw::session::QaItem& v) {
    using T = hw::session::QaItem;
    // Built once, on the first call, and reused for later entries. The fields not marked required
    // may be absent from the saved value.
    static const Record<T> rec(
        "QaItem",
        {field("id", &T::id, required), field("client_id", &T::client_id, required),
         field("label", &T::label, required), field("text", &T::text, required), field("voters", &T::voters, required),
         field("status", &T::status, required), field("at_ms", &T::at_ms, required), field("reach", &T::reach),
         field("group_slot", &T::group_slot), field("group_name", &T::group_name), field("file", &T::file),
         field("downvoters", &T::downvoters), field("tag", &T::tag), field("flagged", &T::flagged)},
        Unknown::skip, Form::object_only);
    if (!rec.read(r, v)) return false;
    // An explicit null counts as no file, so a loaded entry without an attachment looks like a
    // freshly asked one.
    if (v.file && v.file->is_null()) v.file.reset();
    return true;
  }
};

template <>
struct Kind<hw::session::QaWall> {
  static bool read(Reader& r, hw::session::QaWall& v) {
    using T = hw::session::QaWall;
    // `rates` is not among the fields, so a loaded wall starts without pacing records and a
    // device's first question after loading is not held back.
    static const Record<T> rec(
        "QaWall",
        {field("enabled", &T::enabled, required), field("moderated", &T::moderated, required),
         field("all_allowed", &T::all_allowed), field("attach_allowed", &T::attach_allowed),
         field("hide_below", &T::hide_below), field("items", &T::items, required),
         field("next_id", &T::next_id, required), field("shown", &T::shown), field("shown_file", &T::shown_file)},
        Unknown::skip, Form::object_only);
    return rec.read(r, v);
  }
};

}  // namespace hw::json

namespace hw::session {
namespace {

using json = nlohmann::json;

// One entry of the word list, written in lower case because it is compared with lower-cased text.
struct BlockedWord {
  std::string_view word;
  bool whole;  // whole-word entries would hit harmless longer words as prefixes
};

// An entry marked false also hits longer words that begin with it: "shit" hits "shitty". One
// marked true must equal the word: "cock" leaves "cockpit" alone, and "arse" leaves "arsenal"
// alone.
constexpr BlockedWord kBlocked[] = {
    {"scheiß", false},    {"scheiss", false},   {"arschloch", false},  {"wichser", false},   {"fotze", false},
    {"hurensohn", false}, {"fick", false},      {"fuck", false},       {"shit", false},      {"bitch", false},
    {"bastard", false},   {"asshole", false},   {"motherfuck", false}, {"schlampe", false},  {"missgeburt", false},
    {"vollidiot", false}, {"trottel", false},   {"dummkopf", false},   {"mistkerl", false},  {"drecksau", false},
    {"penner", false},    {"spacko", false},    {"wixer", false},      {"dumpfbacke", false}, {"wanker", false},
    {"cock", true},       {"arse", true},       {"crap", true},        {"twat", true},       {"prick", true},
    {"idiot", true},      {"spast", true},
};
// Pins the length of the list, so adding or removing a word means changing this number too.
static_assert(std::size(kBlocked) == 32);

// Decides what belongs to a word for contains_blocked_word. ASCII is settled by ranges and other
// characters by the text tables, so ß stays inside a word while a space, hyphen or underscore ends
// it.
bool is_word_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return text::is_alphabetic(c) || text::is_numeric(c);
}

// The extension after the last dot of a file record's `ref`, or none.
std::optional<std::string> ref_extension(const json& file) {
  if (!file.is_object()) return std::nullopt;
  auto it = file.find("ref");
  if (it == file.end() || !it->is_string()) return std::nullopt;
  const auto& ref = it->get_ref<const std::string&>();
  auto dot = ref.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  // The result has no dot and keeps its case: "a.b.webp" gives "webp", and "x.JPG" gives "JPG",
  // which does not match a lower-case list. A trailing dot gives an empty string, not none.
  return ref.substr(dot + 1);
}

// The `ref` of a file record as a value to compare; null when there is none.
json ref_of(const std::optional<json>& file) {
  // Returning null instead of failing lets ask compare two entries without files: null equals
  // null, so they count as having the same attachment.
  if (!file || !file->is_object()) return nullptr;
  auto it = file->find("ref");
  return it == file->end() ? json(nullptr) : *it;
}

// A missing extension matches nothing, so callers need no check of their own before asking.
bool is_one_of(const std::optional<std::string>& ext, std::initializer_list<std::string_view> allowed) {
  return ext && std::find(allowed.begin(), allowed.end(), *ext) != allowed.end();
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// `<64 hex>.<ext>` with an extension of 1 to 10 ASCII letters or digits.
bool is_reference_form(std::string_view ref) {
  // 64 hex digits, the dot and at least one more character make 66. Testing the size first keeps
  // ref[64] within the string and guarantees that the extension is not empty.
  if (ref.size() < 66 || ref[64] != '.') return false;
  if (!std::all_of(ref.begin(), ref.begin() + 64, is_hex)) return false;
  const auto ext = ref.substr(65);
  if (ext.size() > 10) return false;
  return std::all_of(ext.begin(), ext.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// Differs from StoredUploads only in is_known_ref, which looks at the shape of `ref` and consults
// no store.
class ReferenceFormUploads final : public UploadRefs {
 public:
  bool is_valid_file_ref(const json& f) const override { return upload::is_valid_file_ref(f); }
  bool is_known_ref(const json& f) const override {
    if (!f.is_object()) return false;
    auto ref = f.find("ref");
    return ref != f.end() && ref->is_string() && is_reference_form(ref->get_ref<const std::string&>());
  }
};

class StoredUploads final : public UploadRefs {
 public:
  bool is_valid_file_ref(const json& f) const override { return upload::is_valid_file_ref(f); }
  bool is_known_ref(const json& f) const override { return upload::is_known_ref(f); }
};

// Sorts by status in enum order, then by higher score, then by lower id. Among open entries, one
// with 3 up and 1 down (score 2) comes before one with 1 up and none down (score 1). The id
// settles ties, so entries with equal scores keep their places between calls although std::sort is
// not stable.
bool display_before(const QaItem* a, const QaItem* b) {
  if (a->status != b->status) return a->status < b->status;
  if (a->score() != b->score()) return a->score() > b->score();
  return a->id < b->id;
}

// Sorts pointers so that `items` keeps its own order and no entry is copied. The pointers hold
// only until `items` changes, so use the result at once.
std::vector<const QaItem*> display_order(const std::vector<QaItem>& items) {
  std::vector<const QaItem*> out;
  out.reserve(items.size());
  for (const auto& it : items) out.push_back(&it);
  std::sort(out.begin(), out.end(), display_before);
  return out;
}

json opt_text(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

// Starts from json::array() so that an empty set is saved as [] and not as null. The set's own
// ordering makes the output sorted.
json texts(const std::set<std::string>& s) {
  json a = json::array();
  for (const auto& x : s) a.push_back(x);
  return a;
}

std::unexpected<AppError> bad(std::string why) { return fail(AppError::invalid(std::move(why))); }


}  // namespace

// ---- enumerations -------------------------------------------------------------

std::string_view to_text(QaStatus s) {
  switch (s) {
    case QaStatus::pending: return "pending";
    case QaStatus::open: return "open";
    case QaStatus::answered: return "answered";
    case QaStatus::hidden: return "hidden";
  }
  // Reached only by a value outside the enumerators.
  return "open";
}

std::optional<QaStatus> qa_status_from_text(std::string_view s) {
  if (s == "pending") return QaStatus::pending;
  if (s == "open") return QaStatus::open;
  if (s == "answered") return QaStatus::answered;
  if (s == "hidden") return QaStatus::hidden;
  return std::nullopt;
}

std::string_view to_text(QaAction a) { return detail::kActionNames[static_cast<int>(a)]; }

Result<QaAction> qa_action_deserialize(const json& v) {
  auto r = hw::json::from_value<QaAction>(v);
  if (!r) return bad(r.error().text());
  return *r;
}

Result<QaStatus> qa_status_deserialize(const json& v) {
  auto r = hw::json::from_value<QaStatus>(v);
  if (!r) return bad(r.error().text());
  return *r;
}

Result<QaReach> qa_reach_deserialize(const json& v) {
  auto r = hw::json::from_value<QaReach>(v);
  if (!r) return bad(r.error().text());
  return *r;
}

std::string_view to_text(QaError e) {
  // Indexed by the enumerator's value, so the order must follow QaError. The array is local, but
  // the returned views point at string literals, which outlive the call.
  constexpr std::string_view names[] = {"qa_disabled",     "qa_empty",    "qa_too_long",        "qa_too_many",
                                        "qa_unknown",      "qa_not_open", "qa_too_fast",        "qa_all_disabled",
                                        "qa_no_group",     "qa_attach_disabled", "qa_attach_invalid"};
  return names[static_cast<int>(e)];
}

const UploadRefs& reference_form_uploads() {
  // Created on first use and kept until the program ends, so callers may hold on to the reference.
  static const ReferenceFormUploads instance;
  return instance;
}

const UploadRefs& upload_store_refs() {
  static const StoredUploads instance;
  return instance;
}

// ---- text rules -----------------------------------------------------------------

namespace qa {

bool contains_blocked_word(std::string_view s) {
  // Words are byte ranges of the lower-cased copy: the check allocates nothing else.
  const std::string lower = text::to_lower(s);
  const std::string_view all(lower);
  // Takes one whole word. Because the test is on the word's beginning, a list entry in the middle
  // of a longer word is no hit.
  auto hits = [](std::string_view word) {
    for (const auto& b : kBlocked) {
      if (b.whole ? word == b.word : word.starts_with(b.word)) return true;
    }
    return false;
  };
  // `start` is the byte where the current word began and `at` the byte of the character just read,
  // as next_char has already moved `i` on. For "ach, shitty!" the comma at byte 3 ends "ach",
  // which misses; the "!" at byte 11 ends the word begun at byte 5, and "shitty" hits.
  std::size_t start = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < all.size();) {
    const std::size_t at = i;
    if (is_word_char(text::next_char(all, i))) {
      if (!in_word) start = at;
      in_word = true;
      continue;
    }
    if (in_word && hits(all.substr(start, at - start))) return true;
    in_word = false;
  }
  // A word that runs to the end of the text has no separator after it and is tested here.
  return in_word && hits(all.substr(start));
}

}  // namespace qa

// ---- entries ----------------------------------------------------------------------

json QaItem::participant_file() const {
  if (!file || file->is_null()) return nullptr;
  const json& f = *file;
  if (f.is_object()) {
    auto del = f.find("deleted");
    // Only the boolean true marks a file as deleted; a missing key or another kind of value leaves
    // it visible.
    if (del != f.end() && *del == true) return nullptr;
  }
  // Missing keys become null, so the record sent has the same four keys whatever the stored one
  // lacks.
  auto copy = [&](const char* key) -> json {
    if (!f.is_object()) return nullptr;
    auto it = f.find(key);
    return it == f.end() ? json(nullptr) : *it;
  };
  const json ref = copy("ref");
  // The path is built from `ref`: "ab.png" becomes "datei/ab.png". A `ref` that is not a string
  // leaves just "datei/".
  return json{{"path", "datei/" + (ref.is_string() ? ref.get<std::string>() : std::string())},
              {"name", copy("name")},
              {"mime", copy("mime")},
              {"size", copy("size")}};
}

// Leaves out the asker's client id and the `flagged` mark, and blanks the label of entries meant
// for the teacher. A boolean `answered` is enough for the status, because participant_view passes
// on only open and answered entries.
json QaItem::participant_json() const {
  return json{{"id", id},
              {"text", text},
              {"votes", votes()},
              {"down", down()},
              {"tag", tag},
              {"answered", status == QaStatus::answered},
              {"reach", to_text(reach)},
              {"label", reach == QaReach::teacher ? json(nullptr) : json(label)},
              {"group", opt_text(group_name)},
              {"file", participant_file()}};
}

json QaItem::cockpit_json(std::uint32_t hide_below) const {
  // Zero switches the threshold off. The difference is taken in signed 64 bits because the counts
  // are unsigned and would wrap when up-votes lead. With hide_below 3, 4 down and 1 up is below
  // (3), while 3 down and 1 up is not (2). participant_view hides by the same test, so change both
  // together.
  const bool below = hide_below > 0 && std::int64_t{down()} - std::int64_t{votes()} >= std::int64_t{hide_below};
  return json{{"id", id},
              {"client_id", client_id},
              {"text", text},
              {"label", label},
              {"votes", votes()},
              {"down", down()},
              {"tag", tag},
              {"flagged", flagged},
              {"below", below},
              {"status", to_text(status)},
              {"at_ms", at_ms},
              {"reach", to_text(reach)},
              {"group", opt_text(group_name)},
              {"file", file ? *file : json(nullptr)}};
}

json QaItem::to_value() const {
  json v{{"id", id},
         {"client_id", client_id},
         {"label", label},
         {"text", text},
         {"voters", texts(voters)},
         {"status", to_text(status)},
         {"at_ms", at_ms},
         {"reach", to_text(reach)},
         {"group_slot", opt_text(group_slot)},
         {"group_name", opt_text(group_name)},
         {"downvoters", texts(downvoters)},
         {"tag", tag},
         {"flagged", flagged}};
  // The key is written only when there is a file; the reader treats its absence as none.
  if (file && !file->is_null()) v["file"] = *file;
  return v;
}

Result<QaItem> QaItem::deserialize(const json& v) {
  auto r = hw::json::from_value<QaItem>(v);
  if (!r) return bad(r.error().text());
  return std::move(*r);
}

// ---- wall operations --------------------------------------------------------------

const QaItem* QaWall::find(std::uint32_t id) const {
  // Scans linearly and returns null for an unknown id. The pointer goes into `items`, so it is not
  // to be kept across a push_item, which may move the entries.
  for (const auto& it : items)
    if (it.id == id) return &it;
  return nullptr;
}

QaItem* QaWall::find(std::uint32_t id) {
  for (auto& it : items)
    if (it.id == id) return &it;
  return nullptr;
}

// The checks run from the switches over the attachment, reach and text to the limits, and the
// first failure decides the refusal. No entry is added and no id used up until all of them pass.
std::expected<std::uint32_t, QaError> QaWall::ask(std::string_view client_id, std::string_view label,
                                                  std::string_view raw_text, QaReach reach,
                                                  const std::optional<QaGroup>& group, const json& file,
                                                  std::uint64_t now_ms, const UploadRefs& uploads) {
  if (!enabled) return std::unexpected(QaError::qa_disabled);
  const bool has_file = !file.is_null();
  if (has_file) {
    if (!attach_allowed) return std::unexpected(QaError::qa_attach_disabled);
    if (!uploads.is_valid_file_ref(file) || !uploads.is_known_ref(file))
      return std::unexpected(QaError::qa_attach_invalid);
    // Narrower than the upload checks above: a record they accept is still refused when its
    // extension is not in this list.
    if (!is_one_of(ref_extension(file), {"webp", "jpg", "png", "gif", "pdf"}))
      return std::unexpected(QaError::qa_attach_invalid);
    // `file` is an object here, since ref_extension found a string `ref` in it. The size must be
    // an integer from 1 to kMaxFileSize inclusive; it may be stored signed or unsigned, but 1.5 or
    // "12" is refused.
    auto size = file.find("size");
    const bool size_ok = size != file.end() && size->is_number_integer() &&
                         (size->is_number_unsigned() || size->get<std::int64_t>() >= 0) &&
                         size->get<std::uint64_t>() >= 1 && size->get<std::uint64_t>() <= kMaxFileSize;
    if (!size_ok) return std::unexpected(QaError::qa_attach_invalid);
  }
  if (reach == QaReach::all && !all_allowed) return std::unexpected(QaError::qa_all_disabled);
  if (reach == QaReach::group && !group) return std::unexpected(QaError::qa_no_group);

  // Length and duplicates are judged on the collapsed text, so two posts that differ only in the
  // amount of white space between words count as the same question.
  std::string text = text::collapse_white_space(raw_text);
  // A file may stand alone without any text.
  if (text.empty() && !has_file) return std::unexpected(QaError::qa_empty);
  if (text::char_count(text) > kMaxText) return std::unexpected(QaError::qa_too_long);

  const std::optional<json> file_opt = has_file ? std::optional<json>(file) : std::nullopt;
  const json ref = ref_of(file_opt);
  // Counts the device's entries in every status, so answered and hidden ones still use up its
  // allowance of 10.
  std::size_t own = 0;
  for (const auto& it : items) {
    if (it.client_id != client_id) continue;
    ++own;
    // Comes before the limit and the pause, so a repeated send gets its existing id back even with
    // 10 entries or within 3 seconds. Answered and hidden entries do not match, which lets the
    // same question be asked anew.
    if (it.text == text && it.reach == reach && ref_of(it.file) == ref &&
        (it.status == QaStatus::pending || it.status == QaStatus::open))
      return it.id;
  }
  if (own >= kMaxPerDevice) return std::unexpected(QaError::qa_too_many);

  // Creates an empty record for a new device; without a last time its first question passes the
  // pause. With the last one at 10000, a question at 12999 is refused and one at 13000 is
  // accepted.
  QaRate& rate = rates[std::string(client_id)];
  // A clock that went backwards does not block.
  if (rate.last_ask_ms && now_ms >= *rate.last_ask_ms && now_ms - *rate.last_ask_ms < kAskPauseMs)
    return std::unexpected(QaError::qa_too_fast);
  // Set only for an accepted question, so refused attempts do not lengthen the wait.
  rate.last_ask_ms = now_ms;
  // Incremented before use: the first entry of a fresh wall gets id 1.
  ++next_id;

  // Must run before `text` is moved into the entry below.
  const bool bad_word = qa::contains_blocked_word(text);
  QaItem item;
  item.id = next_id;
  item.client_id = client_id;
  item.label = label;
  item.text = std::move(text);
  item.at_ms = now_ms;
  item.reach = reach;
  // `group` has a value here, because a group question without one was refused above. Slot and
  // name are copied, so the entry keeps them if the asker later changes groups.
  if (reach == QaReach::group) {
    item.group_slot = group->slot;
    item.group_name = group->name;
  }
  item.file = file_opt;
  // Questions to the teacher are never flagged and open at once. Others wait as pending when the
  // wall is moderated or a word hits: with moderation off, "shit" is stored flagged and pending,
  // while a text without a hit is open immediately.
  item.flagged = bad_word && reach != QaReach::teacher;
  item.status = reach == QaReach::teacher || (!moderated && !bad_word) ? QaStatus::open : QaStatus::pending;
  push_item(std::move(item));
  return next_id;
}

namespace {

// Shared by vote and downvote. `up` picks the set to change and `set` says whether to enter or
// leave it. The result is true for a change and false for a request that changes nothing.
std::expected<bool, QaError> change_vote(QaWall& wall, std::string_view client_id, std::uint32_t id, bool set,
                                         std::uint64_t now_ms, bool up) {
  if (!wall.enabled) return std::unexpected(QaError::qa_disabled);
  QaItem* it = wall.find(id);
  if (!it) return std::unexpected(QaError::qa_unknown);
  if (it->status != QaStatus::open || it->reach == QaReach::teacher) return std::unexpected(QaError::qa_not_open);
  if (it->client_id == client_id) return false;
  auto& mine = up ? it->voters : it->downvoters;
  auto& other = up ? it->downvoters : it->voters;
  const std::string who(client_id);
  // Returns before the pacing, so repeating a vote or withdrawing one that was never cast does not
  // use up the allowance.
  if (set == mine.contains(who)) return false;

  auto& times = wall.rates[who].vote_times_ms;
  // Forgets changes that are 10 seconds old or more: one made at 1000 still counts at 10999 and is
  // gone at 11000. Times ahead of `now_ms` are dropped first, which keeps the unsigned subtraction
  // from wrapping after the clock went back.
  std::erase_if(times, [&](std::uint64_t t) { return now_ms < t || now_ms - t >= QaWall::kVoteWindowMs; });
  // Both directions and withdrawals share this one list, so switching between up and down counts
  // towards the same 10 changes.
  if (times.size() >= QaWall::kVotesPerWindow) return std::unexpected(QaError::qa_too_fast);
  times.push_back(now_ms);

  // Setting a vote removes the opposite one, so switching sides moves the score by two: from +1 to
  // -1. Withdrawing leaves the other set untouched.
  if (set) {
    mine.insert(who);
    other.erase(who);
  } else {
    mine.erase(who);
  }
  return true;
}

}  // namespace

// Here `up` says whether to set or withdraw; the final true selects the up-voters.
std::expected<bool, QaError> QaWall::vote(std::string_view client_id, std::uint32_t id, bool up, std::uint64_t now_ms) {
  return change_vote(*this, client_id, id, up, now_ms, true);
}

std::expected<bool, QaError> QaWall::downvote(std::string_view client_id, std::uint32_t id, bool down,
                                              std::uint64_t now_ms) {
  return change_vote(*this, client_id, id, down, now_ms, false);
}

std::expected<void, QaError> QaWall::set_tag(std::uint32_t id, std::string_view raw) {
  std::string tag = text::collapse_white_space(raw);
  // Measured after collapsing and before the lookup, so a tag that is too long is refused as such
  // even for an unknown id.
  if (text::char_count(tag) > kMaxTag) return std::unexpected(QaError::qa_too_long);
  QaItem* it = find(id);
  if (!it) return std::unexpected(QaError::qa_unknown);
  it->tag = std::move(tag);
  return {};
}

std::expected<void, QaError> QaWall::apply_action(std::uint32_t id, QaAction action) {
  QaItem* it = find(id);
  if (!it) return std::unexpected(QaError::qa_unknown);
  // Ends the showing only if this entry is the one shown; another entry on display stays.
  auto unshow_this = [&] {
    if (shown == id) shown.reset();
  };
  switch (action) {
    // Both lead to open from any status, and both end the showing of this entry.
    case QaAction::approve:
    case QaAction::reopen:
      it->status = QaStatus::open;
      unshow_this();
      break;
    case QaAction::answer:
      it->status = QaStatus::answered;
      unshow_this();
      break;
    case QaAction::hide:
      it->status = QaStatus::hidden;
      unshow_this();
      break;
    case QaAction::showfile:
      // Refused before anything changes, so the entry shown so far stays. A pdf can be attached
      // but not shown this way, as only the picture types are listed.
      if (!it->file || !is_one_of(ref_extension(*it->file), {"jpg", "png", "gif", "webp"}))
        return std::unexpected(QaError::qa_unknown);
      [[fallthrough]];
    case QaAction::show:
      // Showing a pending or hidden entry also publishes it as open; an answered one keeps its
      // status.
      if (it->status == QaStatus::pending || it->status == QaStatus::hidden) it->status = QaStatus::open;
      shown = id;
      // Set on each showing, so a plain show after showfile goes back to showing the entry without
      // its file.
      shown_file = action == QaAction::showfile;
      break;
    case QaAction::unshow:
      unshow_this();
      break;
  }
  return {};
}

// Entries and votes are kept while the wall is off, so switching it on again brings them back.
void QaWall::set_switches(bool on, bool moderate, bool all) {
  enabled = on;
  moderated = moderate;
  all_allowed = all;
  if (!on) shown.reset();
}

// ---- views ------------------------------------------------------------------------

json QaWall::participant_view(std::string_view client_id, const std::optional<std::string>& group_slot) const {
  json list = json::array();
  for (const QaItem* it : display_order(items)) {
    if (it->status != QaStatus::open && it->status != QaStatus::answered) continue;
    const bool asker = it->client_id == client_id;
    // The asker still sees an entry that was voted below the threshold, while the others no longer
    // get it.
    if (hide_below > 0 && !asker && std::int64_t{it->down()} - std::int64_t{it->votes()} >= std::int64_t{hide_below})
      continue;
    // `continue` here goes on with the next entry of the loop, while `break` only leaves the
    // switch and lets the entry be listed. A group entry needs both slots present and equal;
    // having asked it is not enough.
    switch (it->reach) {
      case QaReach::teacher:
        if (!asker) continue;
        break;
      case QaReach::all:
        break;
      case QaReach::group:
        if (!group_slot || !it->group_slot || *group_slot != *it->group_slot) continue;
        break;
    }
    list.push_back(it->participant_json());
  }
  return json{{"enabled", enabled}, {"all_allowed", all_allowed}, {"attach_allowed", attach_allowed}, {"items", list}};
}

// Covers every status, so a device learns that its question is pending or hidden although
// participant_view leaves such entries out.
json QaWall::mine_view(std::string_view client_id) const {
  json own = json::array(), voted = json::array(), downvoted = json::array();
  const std::string who(client_id);
  for (const auto& it : items) {
    if (it.client_id == client_id) own.push_back(json{{"id", it.id}, {"status", to_text(it.status)}});
    if (it.voters.contains(who)) voted.push_back(it.id);
    if (it.downvoters.contains(who)) downvoted.push_back(it.id);
  }
  return json{{"own", own}, {"voted", voted}, {"downvoted", downvoted}};
}

json QaWall::cockpit_view() const {
  json list = json::array();
  for (const QaItem* it : display_order(items)) list.push_back(it->cockpit_json(hide_below));
  // `shown_file` keeps its last value when a showing ends, so it is reported as false unless an
  // entry is shown.
  return json{{"enabled", enabled},
              {"moderated", moderated},
              {"all_allowed", all_allowed},
              {"attach_allowed", attach_allowed},
              {"shown", shown ? json(*shown) : json(nullptr)},
              {"shown_file", shown ? shown_file : false},
              {"hide_below", hide_below},
              {"items", list}};
}

// ---- saved form -------------------------------------------------------------------

json QaWall::to_value() const {
  // Entries are saved in the order they were added, not in display order. `next_id` is saved as
  // well, so numbering goes on after loading instead of reusing ids.
  json list = json::array();
  for (const auto& it : items) list.push_back(it.to_value());
  return json{{"enabled", enabled},
              {"moderated", moderated},
              {"all_allowed", all_allowed},
              {"attach_allowed", attach_allowed},
              {"hide_below", hide_below},
              {"items", list},
              {"next_id", next_id},
              {"shown", shown ? json(*shown) : json(nullptr)},
              {"shown_file", shown_file}};
}

Result<QaWall> QaWall::deserialize(const json& v) {
  auto r = hw::json::from_value<QaWall>(v);
  if (!r) return bad(r.error().text());
  return std::move(*r);
}

}  // namespace hw::session
