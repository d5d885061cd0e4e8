#include "session/protocol.hpp"

#include "json/json.hpp"
#include "session/json_kinds.hpp"
#include "util/decimal.hpp"

#include <array>
#include <charconv>

namespace hw::session {
namespace {

// ---- Direct writer ----------------------------------------------------------

void put_string(std::string& o, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  o.push_back('"');
  std::size_t run = 0;  // start of the pending unescaped run
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    o.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': o += "\\\""; break;
      case '\\': o += "\\\\"; break;
      case '\b': o += "\\b"; break;
      case '\t': o += "\\t"; break;
      case '\n': o += "\\n"; break;
      case '\f': o += "\\f"; break;
      case '\r': o += "\\r"; break;
      default:
        o += "\\u00";
        o.push_back(kHex[c >> 4]);
        o.push_back(kHex[c & 15]);
    }
  }
  o.append(s.data() + run, s.size() - run);
  o.push_back('"');
}

void put_bool(std::string& o, bool b) { o += b ? "true" : "false"; }

// Writes `"key":`, preceded by a comma unless it is the object's first member.
struct Obj {
  std::string& o;
  bool first = true;
  explicit Obj(std::string& out) : o(out) { o.push_back('{'); }
  Obj(const Obj&) = delete;
  ~Obj() { o.push_back('}'); }
  std::string& key(std::string_view k) {
    if (!first) o.push_back(',');
    first = false;
    o.push_back('"');
    o.append(k);  // keys are our own ASCII names
    o += "\":";
    return o;
  }
  void str(std::string_view k, std::string_view v) { put_string(key(k), v); }
  template <class Int>
  void num(std::string_view k, Int v) { util::append_decimal(key(k), v); }
  void flag(std::string_view k, bool v) { put_bool(key(k), v); }
  void raw(std::string_view k, const RawJson& v) { key(k).append(v.text); }
  template <class Int>
  void num_or_null(std::string_view k, const std::optional<Int>& v) {
    if (v) num(k, *v);
    else key(k).append("null");
  }
};

template <class T, class F>
void put_list(std::string& o, const std::vector<T>& xs, F&& each) {
  o.push_back('[');
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (i) o.push_back(',');
    each(o, xs[i]);
  }
  o.push_back(']');
}

void put_texts(std::string& o, const std::vector<std::string>& xs) {
  put_list(o, xs, [](std::string& out, const std::string& s) { put_string(out, s); });
}

void put(std::string& o, const QuestionOpen& q) {
  Obj w(o);
  w.num("sq_id", q.sq_id);
  w.str("qtype", q.qtype);
  w.str("title", q.title);
  w.str("body_md", q.body_md);
  w.raw("options", q.options);
  w.num("round", q.round);
  w.num_or_null("deadline_ms", q.deadline_ms);
  if (q.deadline_lock) w.flag("deadline_lock", true);
  w.num("server_now_ms", q.server_now_ms);
  if (q.closed) w.flag("closed", true);
  w.str("lang", q.lang);
  if (!q.i18n.is_null()) w.raw("i18n", q.i18n);
}

void put(std::string& o, const UnitOpen& u) {
  Obj w(o);
  w.num("complex_id", u.complex_id);
  w.str("title", u.title);
  w.str("preamble_md", u.preamble_md);
  if (!u.i18n.is_null()) w.raw("i18n", u.i18n);
  put_list(w.key("questions"), u.questions, [](std::string& out, const QuestionOpen& q) { put(out, q); });
  w.num_or_null("deadline_ms", u.deadline_ms);
  if (u.deadline_lock) w.flag("deadline_lock", true);
  w.num("server_now_ms", u.server_now_ms);
  if (u.closed) w.flag("closed", true);
}

void put(std::string& o, const RevealMsg& r) {
  Obj w(o);
  w.num("sq_id", r.sq_id);
  w.str("solution_md", r.solution_md);
  w.raw("chart", r.chart);
  if (!r.i18n.is_null()) w.raw("i18n", r.i18n);
  if (!r.explain.is_null()) w.raw("explain", r.explain);
}

void put(std::string& o, const FollowupMsg& f) {
  Obj w(o);
  w.num("days", f.days);
  put_list(w.key("items"), f.items, [](std::string& out, const FollowupItem& it) {
    Obj iw(out);
    put(iw.key("q"), it.q);
    put(iw.key("r"), it.r);
  });
}

void put(std::string& o, const GroupInfoMsg& g) {
  Obj w(o);
  w.num("round", g.round);
  w.num("rounds_total", g.rounds_total);
  w.str("group_name", g.group_name);
  put_texts(w.key("members"), g.members);
}

void put(std::string& o, const FreeGroupsMsg& f) {
  Obj w(o);
  w.flag("open", f.open);
  put_list(w.key("groups"), f.groups, [](std::string& out, const FreeGroupEntry& e) {
    Obj ew(out);
    ew.str("letter", e.letter);
    put_texts(ew.key("members"), e.members);
  });
  if (f.mine) w.str("mine", *f.mine);
}

void put(std::string& o, const FileItem& f) {
  Obj w(o);
  w.str("path", f.path);
  w.str("name", f.name);
  w.str("mime", f.mime);
  w.num("size", f.size);
}

void put(std::string& o, const FilesMsg& f) {
  Obj w(o);
  w.num("id", f.id);
  if (!f.text.empty()) w.str("text", f.text);
  put_list(w.key("files"), f.files, [](std::string& out, const FileItem& it) { put(out, it); });
}

void put(std::string& o, const GroupAnswerMsg& g) {
  Obj w(o);
  w.num("sq_id", g.sq_id);
  w.raw("payload", g.payload);
  if (!g.by.empty()) w.str("by", g.by);
}

void put(std::string& o, const StateMsg& s) {
  Obj w(o);
  w.str("label", s.label);
  w.str("phase", s.phase);
  if (s.active) put(w.key("active"), *s.active);
  else w.key("active").append("null");
  if (s.active_unit) put(w.key("active_unit"), *s.active_unit);
  put_list(w.key("answered"), s.answered, [](std::string& out, std::int64_t id) { util::append_decimal(out, id); });
  w.flag("discussion", s.discussion);
  w.num("server_now_ms", s.server_now_ms);
  if (s.reveal) put(w.key("reveal"), *s.reveal);
  if (!s.reveals.empty())
    put_list(w.key("reveals"), s.reveals, [](std::string& out, const RevealMsg& r) { put(out, r); });
  if (s.free_groups) put(w.key("free_groups"), *s.free_groups);
  w.str("lang", s.lang);
  if (!s.my_code.empty()) w.str("my_code", s.my_code);
  if (s.group) put(w.key("group"), *s.group);
  else w.key("group").append("null");
  if (!s.group_answers.empty())
    put_list(w.key("group_answers"), s.group_answers, [](std::string& out, const GroupAnswerMsg& g) { put(out, g); });
  if (!s.files.empty())
    put_list(w.key("files"), s.files, [](std::string& out, const FilesMsg& f) { put(out, f); });
  if (!s.qa.is_null()) w.raw("qa", s.qa);
  if (!s.tempo.is_null()) w.raw("tempo", s.tempo);
  if (s.review) w.flag("review", true);
  if (!s.score.is_null()) w.raw("score", s.score);
  if (!s.podium.is_null()) w.raw("podium", s.podium);
  if (!s.podium_mine.is_null()) w.raw("podium_mine", s.podium_mine);
  if (s.run) w.num("run", *s.run);
}

void put(std::string& o, const ServerErrorMsg& e) {
  Obj w(o);
  w.str("code", e.code);
  w.str("message", e.message);
  if (e.sq_id) w.num("sq_id", *e.sq_id);
  if (e.submit_id) w.str("submit_id", *e.submit_id);
}

void put(std::string& o, const MetaMsg& m) {
  Obj w(o);
  w.str("mode", m.mode);
  put_list(w.key("participants"), m.participants, [](std::string& out, const MetaParticipant& p) {
    Obj pw(out);
    pw.num("id", p.id);
    pw.str("name", p.name);
  });
  w.flag("allow_guests", m.allow_guests);
  w.flag("codes", m.codes);
}

void put(std::string& o, const ScoreMsg& s) {
  Obj w(o);
  w.num("sq_id", s.sq_id);
  if (s.correct) w.flag("correct", *s.correct);
  else w.key("correct").append("null");
  w.num("right", s.right);
  w.num("graded", s.graded);
}

void put(std::string& o, const QaReplyMsg& r) {
  Obj w(o);
  w.flag("ok", r.ok);
  if (r.id) w.num("id", *r.id);
  w.flag("pending", r.pending);
  if (!r.reason.empty()) w.str("reason", r.reason);
}

void put(std::string& o, const FernZugangMsg& f) {
  Obj w(o);
  w.flag("ok", f.ok);
  if (f.token) w.str("token", *f.token);
  if (f.fehler) w.str("fehler", *f.fehler);
}

void put(std::string& o, const ServerMsg::AnswerAck& m) { Obj(o).str("submit_id", m.submit_id); }
void put(std::string& o, const ServerMsg::QuestionClose& m) {
  Obj w(o);
  w.num("sq_id", m.sq_id);
  w.flag("discussion", m.discussion);
}
void put(std::string& o, const ServerMsg::QuestionLang& m) { Obj(o).str("lang", m.lang); }
void put(std::string& o, const ServerMsg::Deadline& m) {
  Obj w(o);
  w.num_or_null("deadline_ms", m.deadline_ms);
  w.flag("deadline_lock", m.deadline_lock);
  w.num("server_now_ms", m.server_now_ms);
}
void put(std::string& o, const ServerMsg::UnitClose& m) { Obj(o).num("complex_id", m.complex_id); }
void put(std::string& o, const ServerMsg::UploadRejected& m) {
  Obj w(o);
  w.num("sq_id", m.sq_id);
  w.str("reason", m.reason);
}
void put(std::string& o, const ServerMsg::Review& m) { Obj(o).flag("on", m.on); }
void put(std::string& o, const ServerMsg::FernStand& m) { Obj(o).raw("stand", m.stand); }
void put(std::string& o, const ServerMsg::Podium& m) { o += m.value.text; }
void put(std::string& o, const ServerMsg::PodiumMine& m) { o += m.value.text; }
void put(std::string& o, const ServerMsg::Qa& m) { o += m.value.text; }
void put(std::string& o, const ServerMsg::Tempo& m) { o += m.value.text; }
void put(std::string& o, const ServerMsg::QaMine& m) { o += m.value.text; }

template <class T>
constexpr bool kNoPayload =
    std::is_same_v<T, ServerMsg::SessionSuspended> || std::is_same_v<T, ServerMsg::Replaced> ||
    std::is_same_v<T, ServerMsg::Removed> || std::is_same_v<T, ServerMsg::SessionEnd> ||
    std::is_same_v<T, ServerMsg::Picked> || std::is_same_v<T, ServerMsg::Dismiss> ||
    std::is_same_v<T, ServerMsg::Ping>;

constexpr std::string_view kServerTags[] = {
    "state",       "question_open", "answer_ack", "question_close", "question_lang", "deadline",
    "reveal",      "unit_open",     "unit_close", "session_suspended", "replaced",  "removed",
    "upload_rejected", "session_end", "followup", "group_info",     "free_groups",   "files",
    "group_answer", "picked",       "dismiss",    "ping",           "error",         "meta",
    "review",      "score",         "podium",     "podium_mine",    "qa",            "tempo",
    "qa_mine",     "qa_reply",      "fern_zugang", "fern_stand"};
static_assert(std::size(kServerTags) == std::variant_size_v<ServerMsg::Body>);

constexpr std::string_view kClientTags[] = {"join",     "answer_submit", "group_create", "group_join", "group_leave",
                                            "pong",     "meta_request",  "qa_ask",       "qa_vote",    "tempo",
                                            "qa_down",  "fern_anmelden", "fern_stand",   "fern_taste"};
static_assert(std::size(kClientTags) == std::variant_size_v<ClientMsg::Body>);

}  // namespace

// ---- RawJson, reach ---------------------------------------------------------

RawJson RawJson::of(const nlohmann::json& v) {
  return RawJson{json::dump(v)};
}

std::string_view to_text(QaReach r) {
  switch (r) {
    case QaReach::teacher: return "teacher";
    case QaReach::all: return "all";
    case QaReach::group: return "group";
  }
  return "teacher";
}

std::optional<QaReach> qa_reach_from_text(std::string_view s) {
  if (s == "teacher") return QaReach::teacher;
  if (s == "all") return QaReach::all;
  if (s == "group") return QaReach::group;
  return std::nullopt;
}

// ---- ServerMsg ----------------------------------------------------------------

namespace {

// Our own compact text read back as a value; it is well-formed by construction
// unless a carried fragment was not, which gives null.
nlohmann::json value_of(const std::string& text) {
  auto v = hw::json::parse(text);
  return v ? std::move(*v) : nlohmann::json(nullptr);
}

}  // namespace

std::string_view ServerMsg::tag() const { return kServerTags[body.index()]; }

void ServerMsg::write_json(std::string& out) const {
  out += "{\"v\":";
  util::append_decimal(out, kProtocolVersion);
  out += ",\"t\":\"";
  out += tag();
  out.push_back('"');
  std::visit(
      [&](const auto& payload) {
        using T = std::remove_cvref_t<decltype(payload)>;
        if constexpr (!kNoPayload<T>) {
          out += ",\"d\":";
          put(out, payload);
        }
      },
      body);
  out.push_back('}');
}

std::string ServerMsg::to_json() const {
  std::string out;
  out.reserve(128);
  write_json(out);
  return out;
}

nlohmann::json QuestionOpen::to_value() const {
  std::string text;
  text.reserve(128);
  put(text, *this);
  return value_of(text);
}

nlohmann::json UnitOpen::to_value(const std::optional<UnitOpen>& unit) {
  if (!unit) return nullptr;
  std::string text;
  text.reserve(128);
  put(text, *unit);
  return value_of(text);
}

std::string_view ClientMsg::tag() const { return kClientTags[body.index()]; }

// ---- Client frames -------------------------------------------------------------

namespace {

using C = ClientMsg;
using json::field;
using json::Record;
using json::required;
constexpr auto kSkip = json::Unknown::skip;
constexpr auto kObject = json::Form::object_only;

// The content of each record variant: members matched by exact name, others
// skipped; kinds, defaults and null handling come from the member types.
template <class T>
bool read_content(json::Reader& r, ClientMsg::Body& body) {
  T v{};
  bool ok = false;
  if constexpr (std::is_same_v<T, C::Join>) {
    static const Record<T> rec("Join",
                               {field("client_id", &T::client_id, required),
                                field("session_code", &T::session_code, required), field("name", &T::name),
                                field("participant_id", &T::participant_id), field("resume", &T::resume),
                                field("rejoin_code", &T::rejoin_code), field("matrikel", &T::matrikel),
                                field("caps", &T::caps)},
                               kSkip, kObject);
    ok = rec.read(r, v);
  } else if constexpr (std::is_same_v<T, C::AnswerSubmit>) {
    static const Record<T> rec("AnswerSubmit",
                               {field("sq_id", &T::sq_id, required), field("submit_id", &T::submit_id, required),
                                field("payload", &T::payload, required),
                                field("client_time_taken_s", &T::client_time_taken_s)},
                               kSkip, kObject);
    ok = rec.read(r, v);
  } else if constexpr (std::is_same_v<T, C::GroupJoin>) {
    static const Record<T> rec("GroupJoin", {field("letter", &T::letter, required)}, kSkip, kObject);
    ok = rec.read(r, v);
  } else if constexpr (std::is_same_v<T, C::QaAsk>) {
    static const Record<T> rec(
        "QaAsk", {field("text", &T::text, required), field("reach", &T::reach), field("file", &T::file)}, kSkip, kObject);
    ok = rec.read(r, v);
    // A file given as null is no file.
    if (ok && v.file && v.file->is_null()) v.file.reset();
  } else if constexpr (std::is_same_v<T, C::QaVote>) {
    static const Record<T> rec("QaVote", {field("id", &T::id, required), field("up", &T::up, required)}, kSkip, kObject);
    ok = rec.read(r, v);
  } else if constexpr (std::is_same_v<T, C::Tempo>) {
    static const Record<T> rec("Tempo", {field("value", &T::value, required)}, kSkip, kObject);
    ok = rec.read(r, v);
  } else if constexpr (std::is_same_v<T, C::QaDown>) {
    static const Record<T> rec("QaDown", {field("id", &T::id, required), field("down", &T::down, required)}, kSkip,
                               kObject);
    ok = rec.read(r, v);
  } else if constexpr (std::is_same_v<T, C::FernAnmelden>) {
    static const Record<T> rec("FernAnmelden", {field("code", &T::code)}, kSkip, kObject);
    ok = rec.read(r, v);
  } else if constexpr (std::is_same_v<T, C::FernStand>) {
    static const Record<T> rec("FernStand", {field("t", &T::t)}, kSkip, kObject);
    ok = rec.read(r, v);
  } else if constexpr (std::is_same_v<T, C::FernTaste>) {
    static const Record<T> rec("FernTaste", {field("t", &T::t), field("taste", &T::taste)}, kSkip, kObject);
    ok = rec.read(r, v);
  } else {
    // Variants without content: only null may stand here.
    bool was_null = false;
    ok = r.take_null(was_null) && (was_null || r.fail_data("invalid type, expected unit variant"));
  }
  if (ok) body = std::move(v);
  return ok;
}

template <std::size_t... I>
bool read_content_at(std::size_t index, json::Reader& r, ClientMsg::Body& body, std::index_sequence<I...>) {
  bool ok = false;
  (void)((index == I ? (ok = read_content<std::variant_alternative_t<I, ClientMsg::Body>>(r, body), true) : false) || ...);
  return ok;
}

// The variants without content are the empty records.
template <std::size_t... I>
constexpr std::array<bool, sizeof...(I)> content_table(std::index_sequence<I...>) {
  return {!std::is_empty_v<std::variant_alternative_t<I, ClientMsg::Body>>...};
}
constexpr auto kHasContent = content_table(std::make_index_sequence<std::variant_size_v<ClientMsg::Body>>());

struct Frame {
  std::uint32_t v = 0;
  std::optional<std::string> t;
  std::optional<std::string_view> d;  // the content's text, read once the tag is known
};

std::string error_text(const json::Error& e) { return e.text(); }

// The frame: one object with a u32 `v`, a tag `t` and the content `d` in any
// order, other members skipped, each of the three at most once. Nesting is
// limited to 127 levels with the frame as the first.
std::expected<Envelope, std::string> decode(std::string_view text) {
  static const json::Shape shape = [] {
    json::Shape s;
    s.name = "Envelope";
    s.keys = {"v", "t", "d"};
    s.required = {true, true, false};
    s.unknown = kSkip;
    s.form = kObject;
    s.finish();
    return s;
  }();
  json::Reader r(text, json::default_depth);
  Frame f;
  const bool ok = json::read_record(r, shape, [&](std::size_t i, json::Reader& rr) {
    switch (i) {
      case 0: return json::read_value(rr, f.v);
      case 1: {
        std::string tag;
        if (!rr.read_string(tag)) return false;
        f.t = std::move(tag);
        return true;
      }
      default: {
        std::string_view raw;
        if (!rr.skip(&raw)) return false;
        f.d = raw;
        return true;
      }
    }
  });
  if (!ok || !r.end()) return std::unexpected(error_text(r.error()));

  std::size_t index = 0;
  while (index < std::size(kClientTags) && kClientTags[index] != *f.t) ++index;
  if (index == std::size(kClientTags)) return std::unexpected("unknown variant `" + *f.t + "`");
  if (!f.d && kHasContent[index]) return std::unexpected(std::string("missing field `d` for `").append(*f.t) + "`");

  ClientMsg msg;
  // The content stood one level inside the frame; its depth was checked while
  // the frame was read.
  json::Reader content(f.d.value_or("null"), json::default_depth);
  if (!read_content_at(index, content, msg.body, std::make_index_sequence<std::variant_size_v<ClientMsg::Body>>()) ||
      !content.end())
    return std::unexpected(std::string(*f.t).append(": ").append(error_text(content.error())));
  return Envelope{f.v, std::move(msg)};
}

}  // namespace

std::expected<Envelope, std::string> Envelope::from_ws_json(std::string_view text) { return decode(text); }

std::expected<Envelope, std::string> Envelope::from_relay_json(std::span<const std::uint8_t> bytes) {
  // Bytes and text follow the same rules; the reader checks the UTF-8 of every string.
  return decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// ---- Handout records ----------------------------------------------------------

}  // namespace hw::session

namespace hw::json {

// "Alle", or an object with the single key "Gruppen" or "Personen" and a list of texts.
template <>
struct Kind<hw::session::HandoutAn> {
  static bool read(Reader& r, hw::session::HandoutAn& v) {
    using K = hw::session::HandoutAn::Kind;
    auto c = r.peek();
    if (!c) return r.fail_peek(Code::eof_while_parsing_value);
    if (*c == '"') {
      std::string s;
      if (!r.read_string(s)) return false;
      if (s == "Alle") {
        v = hw::session::HandoutAn::alle();
        return true;
      }
      if (s == "Gruppen" || s == "Personen") return r.fail_data("invalid type: unit variant, expected newtype variant");
      return r.fail_data("unknown variant `" + s + "`, expected one of `Alle`, `Gruppen`, `Personen`");
    }
    if (!r.begin_object("enum HandoutAn")) return false;
    bool first = true, has = false, ok = false;
    std::string key;
    if (r.next_key(first, key, has)) {
      if (!has) {
        ok = r.fail_data("invalid type: map, expected enum HandoutAn");
      } else if (key != "Gruppen" && key != "Personen") {
        ok = r.fail_data("unknown variant `" + key + "`, expected one of `Alle`, `Gruppen`, `Personen`");
      } else if (r.colon() && Kind<std::vector<std::string>>::read(r, v.list)) {
        v.kind = key == "Gruppen" ? K::Gruppen : K::Personen;
        ok = r.next_key(first, key, has) && (!has || r.fail_data("invalid type: map, expected enum HandoutAn"));
      }
    }
    r.leave();
    if (ok) ok = r.end_object();
    if (!ok) r.fix();
    return ok;
  }
};

}  // namespace hw::json

namespace hw::session {
namespace {

using nlohmann::json;
template <class T>
using Read = std::expected<T, std::string>;

// A whole non-negative number; values built in code hold small integers signed.
bool is_uint(const json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

}  // namespace

}  // namespace hw::session

namespace hw::json {

// Stored handout records: keys in any order, unknown keys skipped, and the
// array of the values in declaration order accepted as well.
template <>
struct Kind<hw::session::FileItem> {
  static bool read(Reader& r, hw::session::FileItem& v) {
    using T = hw::session::FileItem;
    static const Record<T> rec("FileItem",
                               {field("path", &T::path, required), field("name", &T::name, required),
                                field("mime", &T::mime, required), field("size", &T::size, required)},
                               Unknown::skip);
    return rec.read(r, v);
  }
};

template <>
struct Kind<hw::session::FilesMsg> {
  static bool read(Reader& r, hw::session::FilesMsg& v) {
    using T = hw::session::FilesMsg;
    static const Record<T> rec(
        "FilesMsg", {field("id", &T::id, required), field("text", &T::text), field("files", &T::files, required)},
        Unknown::skip);
    return rec.read(r, v);
  }
};

template <>
struct Kind<hw::session::Handout> {
  static bool read(Reader& r, hw::session::Handout& v) {
    using T = hw::session::Handout;
    static const Record<T> rec("Handout",
                               {field("msg", &T::msg, required), field("an", &T::an, required),
                                field("sent_ms", &T::sent_ms, required), field("empfaenger", &T::empfaenger, required)},
                               Unknown::skip);
    return rec.read(r, v);
  }
};

}  // namespace hw::json

namespace hw::session {

namespace {

template <class T>
Read<T> read_saved(const json& v) {
  auto r = hw::json::from_value<T>(v);
  if (!r) return std::unexpected(r.error().text());
  return std::move(*r);
}

}  // namespace

Read<FileItem> FileItem::deserialize(const json& v) { return read_saved<FileItem>(v); }
Read<FilesMsg> FilesMsg::deserialize(const json& v) { return read_saved<FilesMsg>(v); }
Read<HandoutAn> HandoutAn::deserialize(const json& v) { return read_saved<HandoutAn>(v); }
Read<Handout> Handout::deserialize(const json& v) { return read_saved<Handout>(v); }

json FileItem::to_value() const {
  return json{{"path", path}, {"name", name}, {"mime", mime}, {"size", size}};
}

FileItem FileItem::from_upload(const json& file) {
  FileItem it;
  auto text_of = [&](const char* key) -> std::string {
    if (!file.is_object()) return {};
    auto m = file.find(key);
    return m != file.end() && m->is_string() ? m->get<std::string>() : std::string();
  };
  it.path = "datei/" + text_of("ref");
  it.name = text_of("name");
  it.mime = text_of("mime");
  if (file.is_object()) {
    auto m = file.find("size");
    if (m != file.end() && is_uint(*m)) it.size = m->get<std::uint64_t>();
  }
  return it;
}

json FilesMsg::to_value() const {
  // Built by the wire writer so that the value and the message agree key for key.
  std::string text;
  put(text, *this);
  return value_of(text);
}

json HandoutAn::to_value() const {
  switch (kind) {
    case Kind::Alle: return "Alle";
    case Kind::Gruppen: return json{{"Gruppen", list}};
    case Kind::Personen: return json{{"Personen", list}};
  }
  return "Alle";
}

json Handout::to_value() const {
  return json::object({{"msg", msg.to_value()}, {"an", an.to_value()}, {"sent_ms", sent_ms}, {"empfaenger", empfaenger}});
}

}  // namespace hw::session
