#include "session/protocol.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>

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

template <class Int>
void put_int(std::string& o, Int v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  o.append(buf, r.ptr);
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
  void num(std::string_view k, Int v) { put_int(key(k), v); }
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
  put_list(w.key("answered"), s.answered, [](std::string& out, std::int64_t id) { put_int(out, id); });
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
  return RawJson{v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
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

std::string_view ServerMsg::tag() const { return kServerTags[body.index()]; }

void ServerMsg::write_json(std::string& out) const {
  out += "{\"v\":";
  put_int(out, kProtocolVersion);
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
  return nlohmann::json::parse(text, nullptr, false);
}

nlohmann::json UnitOpen::to_value(const std::optional<UnitOpen>& unit) {
  if (!unit) return nullptr;
  std::string text;
  text.reserve(128);
  put(text, *unit);
  return nlohmann::json::parse(text, nullptr, false);
}

std::string_view ClientMsg::tag() const { return kClientTags[body.index()]; }

// ---- Client frames -------------------------------------------------------------

namespace {

using json = nlohmann::json;
using Fail = std::unexpected<std::string>;

Fail fail_at(std::string_view key, std::string_view why) {
  return Fail(std::string("`").append(key).append("`: ").append(why));
}

// The members of one record's content, matched by exact name; other members are
// ignored. `null_is_absent` marks fields whose kind includes null.
class Content {
 public:
  explicit Content(const json& obj) : obj_(obj) {}
  const json* get(std::string_view key, bool null_is_absent) const {
    auto it = obj_.find(key);
    if (it == obj_.end() || (null_is_absent && it->is_null())) return nullptr;
    return &*it;
  }

 private:
  const json& obj_;
};

std::expected<std::string, std::string> text_field(const Content& c, std::string_view key, bool required,
                                                   std::string dflt = {}) {
  const json* v = c.get(key, false);
  if (!v) {
    if (required) return fail_at(key, "missing");
    return dflt;
  }
  if (!v->is_string()) return fail_at(key, "expected a string");
  return v->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> opt_text_field(const Content& c, std::string_view key) {
  const json* v = c.get(key, true);
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return fail_at(key, "expected a string or null");
  return std::optional<std::string>(v->get<std::string>());
}

std::expected<bool, std::string> bool_field(const Content& c, std::string_view key, std::optional<bool> dflt) {
  const json* v = c.get(key, false);
  if (!v) {
    if (!dflt) return fail_at(key, "missing");
    return *dflt;
  }
  if (!v->is_boolean()) return fail_at(key, "expected a boolean");
  return v->get<bool>();
}

std::optional<std::int64_t> as_i64(const json& v) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint32_t> as_u32(const json& v) {
  auto n = as_i64(v);
  if (!n || *n < 0 || *n > static_cast<std::int64_t>(UINT32_MAX)) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

std::expected<std::uint32_t, std::string> u32_field(const Content& c, std::string_view key) {
  const json* v = c.get(key, false);
  if (!v) return fail_at(key, "missing");
  auto n = as_u32(*v);
  if (!n) return fail_at(key, "expected u32");
  return *n;
}

#define HW_TRY(var, expr)              \
  auto var##_r = (expr);               \
  if (!var##_r) return Fail(var##_r.error()); \
  auto var = std::move(*var##_r)

std::expected<ClientMsg::Body, std::string> content(std::size_t index, const json* d) {
  using C = ClientMsg;
  // Variants without content: `d` may only be null.
  switch (index) {
    case 2: case 4: case 5: case 6:
      if (d && !d->is_null()) return Fail("unexpected content");
      switch (index) {
        case 2: return C::GroupCreate{};
        case 4: return C::GroupLeave{};
        case 5: return C::Pong{};
        default: return C::MetaRequest{};
      }
    default:
      break;
  }
  if (!d) return Fail("missing `d`");
  if (!d->is_object()) return Fail("`d`: expected an object");
  const Content c(*d);
  switch (index) {
    case 0: {
      C::Join j;
      HW_TRY(client_id, text_field(c, "client_id", true));
      HW_TRY(session_code, text_field(c, "session_code", true));
      HW_TRY(name, opt_text_field(c, "name"));
      j.client_id = std::move(client_id);
      j.session_code = std::move(session_code);
      j.name = std::move(name);
      if (const json* p = c.get("participant_id", true)) {
        auto n = as_i64(*p);
        if (!n) return fail_at("participant_id", "expected i64 or null");
        j.participant_id = *n;
      }
      HW_TRY(resume, bool_field(c, "resume", false));
      HW_TRY(rejoin_code, opt_text_field(c, "rejoin_code"));
      HW_TRY(matrikel, opt_text_field(c, "matrikel"));
      j.resume = resume;
      j.rejoin_code = std::move(rejoin_code);
      j.matrikel = std::move(matrikel);
      if (const json* caps = c.get("caps", false)) {
        if (!caps->is_array()) return fail_at("caps", "expected a sequence of strings");
        for (const auto& e : *caps) {
          if (!e.is_string()) return fail_at("caps", "expected a sequence of strings");
          j.caps.push_back(e.get<std::string>());
        }
      }
      return j;
    }
    case 1: {
      C::AnswerSubmit a;
      const json* sq = c.get("sq_id", false);
      if (!sq) return fail_at("sq_id", "missing");
      auto n = as_i64(*sq);
      if (!n) return fail_at("sq_id", "expected i64");
      a.sq_id = *n;
      HW_TRY(submit_id, text_field(c, "submit_id", true));
      a.submit_id = std::move(submit_id);
      const json* payload = c.get("payload", false);
      if (!payload) return fail_at("payload", "missing");
      a.payload = *payload;
      if (const json* t = c.get("client_time_taken_s", true)) {
        if (!t->is_number()) return fail_at("client_time_taken_s", "expected f64 or null");
        a.client_time_taken_s = t->get<double>();
      }
      return a;
    }
    case 3: {
      HW_TRY(letter, text_field(c, "letter", true));
      return C::GroupJoin{std::move(letter)};
    }
    case 7: {
      C::QaAsk q;
      HW_TRY(text, text_field(c, "text", true));
      q.text = std::move(text);
      if (const json* r = c.get("reach", true)) {
        if (!r->is_string()) return fail_at("reach", "expected a reach or null");
        q.reach = qa_reach_from_text(r->get_ref<const std::string&>());
        if (!q.reach) return fail_at("reach", "unknown variant, expected one of `teacher`, `all`, `group`");
      }
      if (const json* f = c.get("file", true)) q.file = *f;
      return q;
    }
    case 8: {
      HW_TRY(id, u32_field(c, "id"));
      HW_TRY(up, bool_field(c, "up", std::nullopt));
      return C::QaVote{id, up};
    }
    case 9: {
      HW_TRY(value, text_field(c, "value", true));
      return C::Tempo{std::move(value)};
    }
    case 10: {
      HW_TRY(id, u32_field(c, "id"));
      HW_TRY(down, bool_field(c, "down", std::nullopt));
      return C::QaDown{id, down};
    }
    case 11: {
      HW_TRY(code, text_field(c, "code", false));
      return C::FernAnmelden{std::move(code)};
    }
    case 12: {
      HW_TRY(t, text_field(c, "t", false));
      return C::FernStand{std::move(t)};
    }
    default: {
      HW_TRY(t, text_field(c, "t", false));
      HW_TRY(taste, text_field(c, "taste", false));
      return C::FernTaste{std::move(t), std::move(taste)};
    }
  }
}

#undef HW_TRY

// TEMPORARY until the strict reader lands: replaced by it.
std::expected<json, std::string> parse_frame(std::string_view text) {
  auto v = json::parse(text, nullptr, false);
  if (v.is_discarded()) return Fail("not JSON");
  return v;
}

// Steps after parsing: the frame is one object whose `v` is a u32 and whose `t`
// names a client message; `d` is that message's content. Other members are ignored.
std::expected<Envelope, std::string> decode_frame(const json& frame) {
  if (!frame.is_object()) return Fail("the frame is not an object");
  auto v = frame.find("v");
  if (v == frame.end()) return Fail("missing `v`");
  auto version = as_u32(*v);
  if (!version) return Fail("`v`: expected u32");
  auto t = frame.find("t");
  if (t == frame.end()) return Fail("missing `t`");
  if (!t->is_string()) return Fail("`t`: expected a string");
  const auto& tag = t->get_ref<const std::string&>();
  std::size_t index = 0;
  while (index < std::size(kClientTags) && kClientTags[index] != tag) ++index;
  if (index == std::size(kClientTags)) return Fail("unknown tag `" + tag + "`");
  auto d = frame.find("d");
  auto body = content(index, d == frame.end() ? nullptr : &*d);
  if (!body) return Fail(std::string(tag).append(": ").append(body.error()));
  return Envelope{*version, ClientMsg{std::move(*body)}};
}

}  // namespace

std::expected<Envelope, std::string> Envelope::from_ws_json(std::string_view text) {
  auto frame = parse_frame(text);
  if (!frame) return Fail(frame.error());
  return decode_frame(*frame);
}

std::expected<Envelope, std::string> Envelope::from_relay_json(std::span<const std::uint8_t> bytes) {
  return from_ws_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// ---- Handout records ----------------------------------------------------------

namespace {

using json = nlohmann::json;
template <class T>
using Read = std::expected<T, std::string>;

std::unexpected<std::string> bad(std::string why) { return std::unexpected(std::move(why)); }

std::string fmt_key(std::string_view what, std::string_view key) {
  return std::string(what).append(" `").append(key).append("`");
}

// An unsigned integer written without fraction or exponent, within `max`.
// A whole non-negative number; values built in code hold small integers signed.
bool is_uint(const json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

Read<std::uint64_t> read_uint(const json& v, std::string_view key, std::uint64_t max) {
  if (!is_uint(v)) return bad(fmt_key("expected an unsigned integer for", key));
  const auto n = v.get<std::uint64_t>();
  if (n > max) return bad(fmt_key("number out of range for", key));
  return n;
}

Read<std::string> read_text(const json& v, std::string_view key) {
  if (!v.is_string()) return bad(fmt_key("expected a string for", key));
  return v.get<std::string>();
}

Read<std::vector<std::string>> read_texts(const json& v, std::string_view key) {
  if (!v.is_array()) return bad(fmt_key("expected a list of strings for", key));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    if (!e.is_string()) return bad(fmt_key("expected a list of strings for", key));
    out.push_back(e.get<std::string>());
  }
  return out;
}

// The members of a record given as an object (by name) or as an array (by
// position); nullptr where absent.
Read<std::vector<const json*>> fields(const json& v, std::initializer_list<std::string_view> names,
                                      std::string_view record) {
  std::vector<const json*> out(names.size(), nullptr);
  if (v.is_object()) {
    std::size_t i = 0;
    for (auto name : names) {
      auto it = v.find(name);
      if (it != v.end()) out[i] = &*it;
      ++i;
    }
    return out;
  }
  if (v.is_array()) {
    if (v.size() > names.size()) return bad(std::string("too many elements for ").append(record));
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = &v[i];
    return out;
  }
  return bad(std::string("expected an object for ").append(record));
}

std::string missing(std::string_view key) { return std::string("missing field `").append(key).append("`"); }

}  // namespace

json FileItem::to_value() const {
  return json{{"path", path}, {"name", name}, {"mime", mime}, {"size", size}};
}

Read<FileItem> FileItem::deserialize(const json& v) {
  auto f = fields(v, {"path", "name", "mime", "size"}, "FileItem");
  if (!f) return bad(f.error());
  FileItem it;
  const char* names[] = {"path", "name", "mime"};
  std::string* dst[] = {&it.path, &it.name, &it.mime};
  for (int i = 0; i < 3; ++i) {
    if (!(*f)[i]) return bad(missing(names[i]));
    auto t = read_text(*(*f)[i], names[i]);
    if (!t) return bad(t.error());
    *dst[i] = std::move(*t);
  }
  if (!(*f)[3]) return bad(missing("size"));
  auto n = read_uint(*(*f)[3], "size", UINT64_MAX);
  if (!n) return bad(n.error());
  it.size = *n;
  return it;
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
  return json::parse(text, nullptr, false);
}

Read<FilesMsg> FilesMsg::deserialize(const json& v) {
  auto f = fields(v, {"id", "text", "files"}, "FilesMsg");
  if (!f) return bad(f.error());
  FilesMsg m;
  if (!(*f)[0]) return bad(missing("id"));
  auto id = read_uint(*(*f)[0], "id", UINT32_MAX);
  if (!id) return bad(id.error());
  m.id = static_cast<std::uint32_t>(*id);
  if ((*f)[1]) {
    auto t = read_text(*(*f)[1], "text");
    if (!t) return bad(t.error());
    m.text = std::move(*t);
  }
  if (!(*f)[2]) return bad(missing("files"));
  const json& files = *(*f)[2];
  if (!files.is_array()) return bad("expected a list for `files`");
  for (const auto& e : files) {
    auto it = FileItem::deserialize(e);
    if (!it) return bad(it.error());
    m.files.push_back(std::move(*it));
  }
  return m;
}

json HandoutAn::to_value() const {
  switch (kind) {
    case Kind::Alle: return "Alle";
    case Kind::Gruppen: return json{{"Gruppen", list}};
    case Kind::Personen: return json{{"Personen", list}};
  }
  return "Alle";
}

Read<HandoutAn> HandoutAn::deserialize(const json& v) {
  if (v.is_string()) {
    if (v.get_ref<const std::string&>() == "Alle") return HandoutAn::alle();
    return bad("unknown or incomplete variant of HandoutAn");
  }
  if (!v.is_object() || v.size() != 1) return bad("expected \"Alle\" or an object with one key for HandoutAn");
  const auto& [key, val] = *v.items().begin();
  Kind kind;
  if (key == "Gruppen") kind = Kind::Gruppen;
  else if (key == "Personen") kind = Kind::Personen;
  else return bad("unknown variant `" + key + "` of HandoutAn");
  auto list = read_texts(val, key);
  if (!list) return bad(list.error());
  return HandoutAn{kind, std::move(*list)};
}

json Handout::to_value() const {
  return json::object({{"msg", msg.to_value()}, {"an", an.to_value()}, {"sent_ms", sent_ms}, {"empfaenger", empfaenger}});
}

Read<Handout> Handout::deserialize(const json& v) {
  auto f = fields(v, {"msg", "an", "sent_ms", "empfaenger"}, "Handout");
  if (!f) return bad(f.error());
  const char* names[] = {"msg", "an", "sent_ms", "empfaenger"};
  for (int i = 0; i < 4; ++i)
    if (!(*f)[i]) return bad(missing(names[i]));
  Handout h;
  auto msg = FilesMsg::deserialize(*(*f)[0]);
  if (!msg) return bad(msg.error());
  h.msg = std::move(*msg);
  auto an = HandoutAn::deserialize(*(*f)[1]);
  if (!an) return bad(an.error());
  h.an = std::move(*an);
  auto sent = read_uint(*(*f)[2], "sent_ms", UINT64_MAX);
  if (!sent) return bad(sent.error());
  h.sent_ms = *sent;
  auto n = read_uint(*(*f)[3], "empfaenger", UINT64_MAX);
  if (!n) return bad(n.error());
  h.empfaenger = *n;
  return h;
}

}  // namespace hw::session
