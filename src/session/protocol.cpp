/*
 * Turns the session's messages into JSON frames and back, and describes both directions as types.
 * Outgoing messages go through field tables: ServerMsg::write_json() puts version and tag around
 * the content that the table of the active variant writes. Incoming text goes through decode(),
 * which first reads the outer frame, then uses the tag to pick the record that reads the content.
 * The tag lists are tied to the variants by position, so a tag's index is also the index of its
 * alternative. Stored handouts have readers and writers of their own, and the type descriptions
 * draw on the tables that do the writing and reading.
 */
#include "session/protocol.hpp"

#include "json/json.hpp"
#include "json/write.hpp"
#include "session/protocol_types.hpp"
#include "question/types.hpp"
#include "session/json_kinds.hpp"
#include "util/decimal.hpp"

#include <array>
#include <charconv>

namespace hw::json {
// Who sees a wall entry: its names as the reader takes them.
template <>
struct ReadType<session::QaReach> {
  // Taken from the same array that read_variant() searches, so a name added there is both accepted
  // and described.
  static Type of(Schema&) {
    Type t = Type::of(Type::Kind::literals);
    for (auto n : session::detail::kReachNames) t.literals.emplace_back(n);
    return t;
  }
};
}  // namespace hw::json

// ---- Direct writer ----------------------------------------------------------
//
// The messages' field tables: they write every frame and describe it for the
// participants' app's types (protocol_types.hpp). Keys that stand only in some
// states (a flag only when set, a text only when not empty, a carried value only
// when not null) are optional in the description.

namespace hw::json {

template <>
struct Write<session::RawJson> {
  // The text is appended as it stands, without a check or escaping, so it must already be one
  // complete JSON value.
  static void write(Out& o, const session::RawJson& v) { o.text += v.text; }
  // The text alone tells nothing about its shape. Fields whose shape is known name it with put_as,
  // and whole messages of this kind get it from RawShape.
  static Type describe(Schema&) { return Type::of(Type::Kind::any); }
};

}  // namespace hw::json

// The values other subsystems build that the frames carry as raw JSON, where their shape
// is fixed (options, charts and answers stay the question type's own). Each says whose
// builder it describes; the protocol's tests check real frames against them.
namespace hw::session::shapes {
using json::key;
using json::maybe;
using json::Schema;
using json::Type;

// QaItem::participant_file: a handed-in file as the phone opens it.
struct QaFile {
  // The optional members are keys that stand in the object with null when unknown; they are not
  // left out.
  static Type describe(Schema& s) {
    using OS = std::optional<std::string>;
    return json::shape_record(s, "QaFile", {key<std::string>("path"), key<OS>("name"), key<OS>("mime"),
                                            key<std::optional<std::uint64_t>>("size")});
  }
};
// QaItem::participant_json.
struct QaEntry {
  // The reach names are spelled out here once more, apart from kReachNames. A new reach has to be
  // added in both places, or the description falls behind the reader.
  static Type describe(Schema& s) {
    using OS = std::optional<std::string>;
    return json::shape_record(
        s, "QaEntry",
        {key<std::uint32_t>("id"), key<std::string>("text"), key<std::uint32_t>("votes"), key<std::uint32_t>("down"),
         key<std::string>("tag"), key<bool>("answered"), key<json::OneOf<"teacher", "all", "group">>("reach"),
         key<OS>("label"), key<OS>("group"), key<json::OrNull<QaFile>>("file")});
  }
};
// Used for the asker's own entries in both QaView and QaMine, so a change here alters both
// descriptions.
struct QaOwn {
  static Type describe(Schema& s) {
    return json::shape_record(s, "QaOwn", {key<std::uint32_t>("id"),
                                           key<json::OneOf<"pending", "open", "answered", "hidden">>("status")});
  }
};
// QaWall::participant_view, with the asker's own entries and votes where
// SessionState::participant_qa adds them.
struct QaView {
  // own and voted are the two keys that may be missing, as the plain wall view has no asker; the
  // rest are expected in each view.
  static Type describe(Schema& s) {
    return json::shape_record(s, "QaView",
                              {key<bool>("enabled"), key<bool>("all_allowed"), key<bool>("attach_allowed"),
                               key<json::ListOf<QaEntry>>("items"), maybe<json::ListOf<QaOwn>>("own"),
                               maybe<std::vector<std::uint32_t>>("voted")});
  }
};
// QaWall::mine_view.
struct QaMine {
  // Unlike in QaView, own and voted are firm keys here, and the down votes are listed as well.
  static Type describe(Schema& s) {
    return json::shape_record(s, "QaMine", {key<json::ListOf<QaOwn>>("own"), key<std::vector<std::uint32_t>>("voted"),
                                            key<std::vector<std::uint32_t>>("downvoted")});
  }
};
// tempo::participant_view, null while the tempo vote is off.
struct Tempo {
  static Type describe(Schema& s) {
    return json::shape_record(s, "TempoView", {key<bool>("enabled"), key<std::string>("mine")});
  }
};
// The participant's score in the state (SessionState::state_for): verdicts by sq_id.
struct Score {
  // JSON object keys are texts, so the verdicts map is described with text keys although an sq_id
  // is a number.
  static Type describe(Schema& s) {
    return json::shape_record(s, "StateScore", {key<std::uint64_t>("graded"), key<std::uint64_t>("right"),
                                                key<std::map<std::string, bool>>("verdicts")});
  }
};

}  // namespace hw::session::shapes

namespace hw::session {

// Describes the podium that StateMsg and the podium message carry as raw JSON. Nothing here builds
// the value, so a change in its builder must be repeated in this table by hand.
json::Type PodiumShape::describe(json::Schema& s) {
  using json::key;
  // Local to this function because just the places list refers to it; it still enters the schema
  // under its own name.
  struct Place {
    static json::Type describe(json::Schema& s) {
      return json::shape_record(s, "PodiumPlace",
                                {key<std::string>("label"), key<std::uint32_t>("place"), key<std::uint32_t>("right")});
    }
  };
  return json::shape_record(s, "Podium",
                            {key<std::uint32_t>("graded"), key<std::uint64_t>("more"),
                             key<json::ListOf<Place>>("places"), key<std::uint64_t>("total")});
}

json::Type PodiumMineShape::describe(json::Schema& s) {
  using json::key;
  return json::shape_record(s, "PodiumMine",
                            {key<std::uint32_t>("graded"), key<std::uint32_t>("place"), key<std::uint32_t>("right"),
                             key<std::uint32_t>("total")});
}

}  // namespace hw::session

namespace hw::json {

// A flag that is false or a translation that is null writes no key at all, so a reader has to take
// a missing closed as false. qtype is written from the member but described by QuestionTypeName,
// which lists the known question types.
HW_JSON_RECORD(session::QuestionOpen, "QuestionOpen", put("sq_id", &T::sq_id),
               put_as<session::QuestionTypeName>("qtype", &T::qtype),
               put("title", &T::title), put("body_md", &T::body_md), put("options", &T::options),
               put("round", &T::round), put("deadline_ms", &T::deadline_ms),
               when([](const T& q) { return q.deadline_lock; }, put("deadline_lock", &T::deadline_lock)),
               put("server_now_ms", &T::server_now_ms),
               when([](const T& q) { return q.closed; }, put("closed", &T::closed)), put("lang", &T::lang),
               when([](const T& q) { return !q.i18n.is_null(); }, put("i18n", &T::i18n)));

// Follows the same rules as QuestionOpen for deadline_lock, closed and i18n, so both kinds of
// frame can be read alike.
HW_JSON_RECORD(session::UnitOpen, "UnitOpen", put("complex_id", &T::complex_id), put("title", &T::title),
               put("preamble_md", &T::preamble_md),
               when([](const T& u) { return !u.i18n.is_null(); }, put("i18n", &T::i18n)),
               put("questions", &T::questions), put("deadline_ms", &T::deadline_ms),
               when([](const T& u) { return u.deadline_lock; }, put("deadline_lock", &T::deadline_lock)),
               put("server_now_ms", &T::server_now_ms),
               when([](const T& u) { return u.closed; }, put("closed", &T::closed)));

// explain and i18n are carried values: null means there is none, and the key is then left out, not
// sent as null.
HW_JSON_RECORD(session::RevealMsg, "RevealMsg", put("sq_id", &T::sq_id), put("solution_md", &T::solution_md),
               put("chart", &T::chart), when([](const T& r) { return !r.i18n.is_null(); }, put("i18n", &T::i18n)),
               when([](const T& r) { return !r.explain.is_null(); }, put("explain", &T::explain)));

HW_JSON_RECORD(session::FollowupItem, "FollowupItem", put("q", &T::q), put("r", &T::r));
HW_JSON_RECORD(session::FollowupMsg, "FollowupMsg", put("days", &T::days), put("items", &T::items));

HW_JSON_RECORD(session::GroupInfoMsg, "GroupInfoMsg", put("round", &T::round), put("rounds_total", &T::rounds_total),
               put("group_name", &T::group_name), put("members", &T::members));

HW_JSON_RECORD(session::FreeGroupEntry, "FreeGroupEntry", put("letter", &T::letter), put("members", &T::members));
HW_JSON_RECORD(session::FreeGroupsMsg, "FreeGroupsMsg", put("open", &T::open), put("groups", &T::groups),
               present("mine", &T::mine));

HW_JSON_RECORD(session::FileItem, "FileItem", put("path", &T::path), put("name", &T::name), put("mime", &T::mime),
               put("size", &T::size));
// An empty text is left out. The reader of stored FilesMsg records therefore must not require
// text, since to_value() goes through this table too.
HW_JSON_RECORD(session::FilesMsg, "FilesMsg", put("id", &T::id),
               when([](const T& f) { return !f.text.empty(); }, put("text", &T::text)), put("files", &T::files));

HW_JSON_RECORD(session::GroupAnswerMsg, "GroupAnswerMsg", put("sq_id", &T::sq_id), put("payload", &T::payload),
               when([](const T& g) { return !g.by.empty(); }, put("by", &T::by)));

// The whole state of one participant. The raw parts qa, tempo, score, podium and podium_mine are
// tested for null before they are written and given a shape through put_as; without that shape
// they would be described as any value. Empty lists, an empty code and a false review are left out
// as well, so a missing key has to be read as empty or off.
HW_JSON_RECORD(session::StateMsg, "StateMsg", put("label", &T::label), put("phase", &T::phase),
               put("active", &T::active), present("active_unit", &T::active_unit), put("answered", &T::answered),
               put("discussion", &T::discussion), put("server_now_ms", &T::server_now_ms),
               present("reveal", &T::reveal),
               when([](const T& s) { return !s.reveals.empty(); }, put("reveals", &T::reveals)),
               present("free_groups", &T::free_groups), put("lang", &T::lang),
               when([](const T& s) { return !s.my_code.empty(); }, put("my_code", &T::my_code)),
               put("group", &T::group),
               when([](const T& s) { return !s.group_answers.empty(); }, put("group_answers", &T::group_answers)),
               when([](const T& s) { return !s.files.empty(); }, put("files", &T::files)),
               when([](const T& s) { return !s.qa.is_null(); }, put_as<session::shapes::QaView>("qa", &T::qa)),
               when([](const T& s) { return !s.tempo.is_null(); }, put_as<session::shapes::Tempo>("tempo", &T::tempo)),
               when([](const T& s) { return s.review; }, put("review", &T::review)),
               when([](const T& s) { return !s.score.is_null(); }, put_as<session::shapes::Score>("score", &T::score)),
               when([](const T& s) { return !s.podium.is_null(); }, put_as<session::PodiumShape>("podium", &T::podium)),
               when([](const T& s) { return !s.podium_mine.is_null(); }, put_as<session::PodiumMineShape>("podium_mine", &T::podium_mine)),
               present("run", &T::run));

HW_JSON_RECORD(session::ServerErrorMsg, "ServerErrorMsg", put("code", &T::code), put("message", &T::message),
               present("sq_id", &T::sq_id), present("submit_id", &T::submit_id));

HW_JSON_RECORD(session::MetaParticipant, "MetaParticipant", put("id", &T::id), put("name", &T::name));
HW_JSON_RECORD(session::MetaMsg, "MetaMsg", put("mode", &T::mode), put("participants", &T::participants),
               put("allow_guests", &T::allow_guests), put("codes", &T::codes));

HW_JSON_RECORD(session::ScoreMsg, "ScoreMsg", put("sq_id", &T::sq_id), put("correct", &T::correct),
               put("right", &T::right), put("graded", &T::graded));

// The empty reason of an accepted question, or of a refusal without explanation, leaves no key
// behind.
HW_JSON_RECORD(session::QaReplyMsg, "QaReplyMsg", put("ok", &T::ok), present("id", &T::id), put("pending", &T::pending),
               when([](const T& r) { return !r.reason.empty(); }, put("reason", &T::reason)));

HW_JSON_RECORD(session::FernZugangMsg, "FernZugangMsg", put("ok", &T::ok), present("token", &T::token),
               present("fehler", &T::fehler));

HW_JSON_RECORD(session::ServerMsg::AnswerAck, "AnswerAck", put("submit_id", &T::submit_id));
HW_JSON_RECORD(session::ServerMsg::QuestionClose, "QuestionClose", put("sq_id", &T::sq_id),
               put("discussion", &T::discussion));
HW_JSON_RECORD(session::ServerMsg::QuestionLang, "QuestionLang", put("lang", &T::lang));
// Here the lock is written even when false, unlike in QuestionOpen, so a changed deadline states
// outright whether it locks.
HW_JSON_RECORD(session::ServerMsg::Deadline, "Deadline", put("deadline_ms", &T::deadline_ms),
               put("deadline_lock", &T::deadline_lock), put("server_now_ms", &T::server_now_ms));
HW_JSON_RECORD(session::ServerMsg::UnitClose, "UnitClose", put("complex_id", &T::complex_id));
HW_JSON_RECORD(session::ServerMsg::UploadRejected, "UploadRejected", put("sq_id", &T::sq_id),
               put("reason", &T::reason));
// The flag is the whole message and is written in both states; in StateMsg it stands just when
// set.
HW_JSON_RECORD(session::ServerMsg::Review, "Review", put("on", &T::on));
// The name differs from the FernStand that client_record() uses for the client's message, which
// keeps the two records apart in a description that covers both directions.
HW_JSON_RECORD(session::ServerMsg::FernStand, "FernStandMsg", put("stand", &T::stand));

// The messages that carry a value another subsystem built: the value is the content,
// described by its builder's shape.
template <class M>
struct RawShape;
// The general template has no definition, so a new raw message without an entry here fails to
// compile as soon as it is described. Podium, PodiumMine and Tempo may be null; the two wall views
// are described without null.
template <>
struct RawShape<session::ServerMsg::Podium> : OrNull<session::PodiumShape> {};
template <>
struct RawShape<session::ServerMsg::PodiumMine> : OrNull<session::PodiumMineShape> {};
template <>
struct RawShape<session::ServerMsg::Qa> : session::shapes::QaView {};
template <>
struct RawShape<session::ServerMsg::QaMine> : session::shapes::QaMine {};
template <>
struct RawShape<session::ServerMsg::Tempo> : OrNull<session::shapes::Tempo> {};

// Matches the message types whose member value is a RawJson; types without such a member drop out
// by substitution failure. The value itself becomes the content, so the frame reads "d":{…} and
// has no extra "value" key in between.
template <class M>
struct Write<M, std::enable_if_t<std::is_same_v<decltype(M::value), session::RawJson>>> {
  static void write(Out& o, const M& m) { o.text += m.value.text; }
  static Type describe(Schema& s) { return RawShape<M>::describe(s); }
};

}  // namespace hw::json

namespace hw::session {
namespace {

// Appends to o. The string is moved into the writer and back, which keeps its buffer and spares a
// copy; while the write runs, o itself must not be used.
template <class T>
void put(std::string& o, const T& v) {
  json::Out out{std::move(o)};
  json::write(out, v);
  o = std::move(out.text);
}

// These messages are sent without "d". The list is kept by hand, while the client side asks
// std::is_empty_v; a new message without content has to be added here, or a table for it is
// demanded.
template <class T>
constexpr bool kNoPayload =
    std::is_same_v<T, ServerMsg::SessionSuspended> || std::is_same_v<T, ServerMsg::Replaced> ||
    std::is_same_v<T, ServerMsg::Removed> || std::is_same_v<T, ServerMsg::SessionEnd> ||
    std::is_same_v<T, ServerMsg::Picked> || std::is_same_v<T, ServerMsg::Dismiss> ||
    std::is_same_v<T, ServerMsg::Ping>;

// Position is what counts: index 2 must be the alternative AnswerAck, as its tag is "answer_ack".
// The assertion below compares just the number of entries, so two swapped tags would compile and
// label frames wrongly.
constexpr std::string_view kServerTags[] = {
    "state",       "question_open", "answer_ack", "question_close", "question_lang", "deadline",
    "reveal",      "unit_open",     "unit_close", "session_suspended", "replaced",  "removed",
    "upload_rejected", "session_end", "followup", "group_info",     "free_groups",   "files",
    "group_answer", "picked",       "dismiss",    "ping",           "error",         "meta",
    "review",      "score",         "podium",     "podium_mine",    "qa",            "tempo",
    "qa_mine",     "qa_reply",      "fern_zugang", "fern_stand"};
static_assert(std::size(kServerTags) == std::variant_size_v<ServerMsg::Body>);

// Used in both directions: tag() reads it by index and decode() searches it to find the index. It
// must stay in the order of ClientMsg::Body, and here too just the length is asserted.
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
  // Reached just by a value outside the enumeration, such as one cast from a number; it then
  // counts as the narrowest reach.
  return "teacher";
}

// The comparison is exact, so "All" gives nullopt. The caller decides what an unknown text means,
// whereas the JSON reader turns it into an error.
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

// Appends one frame to whatever out already holds. An acknowledgement for "a1" ends in
// "t":"answer_ack","d":{"submit_id":"a1"}} and a ping in "t":"ping"}. The tag needs no escaping
// because it comes from the fixed list, which holds just lower-case letters and underscores.
void ServerMsg::write_json(std::string& out) const {
  out += "{\"v\":";
  util::append_decimal(out, kProtocolVersion);
  out += ",\"t\":\"";
  out += tag();
  out.push_back('"');
  std::visit(
      [&](const auto& payload) {
        using T = std::remove_cvref_t<decltype(payload)>;
        // Decided at compile time, so put() is not instantiated for types that have no field
        // table.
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

// Goes through the wire text and parses it again, which costs more than building the value
// directly but gives the same keys and the same omissions as the frame.
nlohmann::json QuestionOpen::to_value() const {
  std::string text;
  text.reserve(128);
  put(text, *this);
  return value_of(text);
}

// No open unit gives a JSON null, not an empty object.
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
// Client content must be an object. The stored records further down are built without this
// argument and so also take an array of values.
constexpr auto kObject = json::Form::object_only;

// The content of each record variant: members matched by exact name, others
// skipped; kinds, defaults and null handling come from the member types.
template <class T>
const Record<T>& client_record() {
  // Each branch builds its record once, on the first call for that type; initialisation of a local
  // static is guarded by the language, so several threads may arrive together. The names given
  // here are the wire names, and client_message_types() describes the same records.
  if constexpr (std::is_same_v<T, C::Join>) {
    static const Record<T> rec("Join",
                               {field("client_id", &T::client_id, required),
                                field("session_code", &T::session_code, required), field("name", &T::name),
                                field("participant_id", &T::participant_id), field("resume", &T::resume),
                                field("rejoin_code", &T::rejoin_code), field("matrikel", &T::matrikel),
                                field("caps", &T::caps)},
                               kSkip, kObject);
    return rec;
  } else if constexpr (std::is_same_v<T, C::AnswerSubmit>) {
    // The payload is required but not examined here; whether it fits the question is not decided
    // by this reader.
    static const Record<T> rec("AnswerSubmit",
                               {field("sq_id", &T::sq_id, required), field("submit_id", &T::submit_id, required),
                                field("payload", &T::payload, required),
                                field("client_time_taken_s", &T::client_time_taken_s)},
                               kSkip, kObject);
    return rec;
  } else if constexpr (std::is_same_v<T, C::GroupJoin>) {
    static const Record<T> rec("GroupJoin", {field("letter", &T::letter, required)}, kSkip, kObject);
    return rec;
  } else if constexpr (std::is_same_v<T, C::QaAsk>) {
    static const Record<T> rec(
        "QaAsk", {field("text", &T::text, required), field("reach", &T::reach), field("file", &T::file)}, kSkip, kObject);
    return rec;
  } else if constexpr (std::is_same_v<T, C::QaVote>) {
    static const Record<T> rec("QaVote", {field("id", &T::id, required), field("up", &T::up, required)}, kSkip, kObject);
    return rec;
  } else if constexpr (std::is_same_v<T, C::Tempo>) {
    static const Record<T> rec("Tempo", {field("value", &T::value, required)}, kSkip, kObject);
    return rec;
  } else if constexpr (std::is_same_v<T, C::QaDown>) {
    static const Record<T> rec("QaDown", {field("id", &T::id, required), field("down", &T::down, required)}, kSkip,
                               kObject);
    return rec;
  } else if constexpr (std::is_same_v<T, C::FernAnmelden>) {
    // code is not marked required, so an empty object is accepted and the receiver has to deal
    // with a missing code. The same goes for the members of FernStand and FernTaste.
    static const Record<T> rec("FernAnmelden", {field("code", &T::code)}, kSkip, kObject);
    return rec;
  } else if constexpr (std::is_same_v<T, C::FernStand>) {
    static const Record<T> rec("FernStand", {field("t", &T::t)}, kSkip, kObject);
    return rec;
  } else if constexpr (std::is_same_v<T, C::FernTaste>) {
    static const Record<T> rec("FernTaste", {field("t", &T::t), field("taste", &T::taste)}, kSkip, kObject);
    return rec;
  } else {
    // The condition depends on T, so it fails just when this branch is instantiated; a plain false
    // could be rejected even if no type ever got here.
    static_assert(!std::is_same_v<T, T>, "a variant without content has no record");
  }
}

template <class T>
bool read_content(json::Reader& r, ClientMsg::Body& body) {
  // Read into a local value and moved into body at the end, so a failed read leaves body as it
  // was.
  T v{};
  bool ok = false;
  if constexpr (std::is_empty_v<T>) {
    // Variants without content: only null may stand here.
    bool was_null = false;
    // For a pong, "d":null passes and "d":{} is refused. A missing "d" passes too, because
    // decode() puts "null" in its place.
    ok = r.take_null(was_null) && (was_null || r.fail_data("invalid type, expected unit variant"));
  } else {
    ok = client_record<T>().read(r, v);
    // A file given as null is no file.
    if constexpr (std::is_same_v<T, C::QaAsk>)
      if (ok && v.file && v.file->is_null()) v.file.reset();
  }
  if (ok) body = std::move(v);
  return ok;
}

template <std::size_t... I>
bool read_content_at(std::size_t index, json::Reader& r, ClientMsg::Body& body, std::index_sequence<I...>) {
  // Carries the result out of the fold below. The fold compares index with each position and stops
  // at the first match, whether the read succeeded or not, since the comma expression yields true
  // after either. An index beyond the last alternative would leave this false, but decode() has
  // ruled that out.
  bool ok = false;
  (void)((index == I ? (ok = read_content<std::variant_alternative_t<I, ClientMsg::Body>>(r, body), true) : false) || ...);
  return ok;
}

// The variants without content are the empty records.
template <std::size_t... I>
constexpr std::array<bool, sizeof...(I)> content_table(std::index_sequence<I...>) {
  // Turns a property of the types into a table that can be asked with a run-time index. The
  // entries for group_create, group_leave, pong and meta_request are false, the others true.
  return {!std::is_empty_v<std::variant_alternative_t<I, ClientMsg::Body>>...};
}
constexpr auto kHasContent = content_table(std::make_index_sequence<std::variant_size_v<ClientMsg::Body>>());

// Holds the members until all are read, because they may come in any order. d is a view and not a
// copy, so the text behind it has to live until the content has been read.
struct Frame {
  std::uint32_t v = 0;
  std::optional<std::string> t;
  std::optional<std::string_view> d;  // the content's text, read once the tag is known
};

std::string error_text(const json::Error& e) { return e.text(); }

// The frame: one object with a u32 `v`, a tag `t` and the content `d` in any
// order, other members skipped, each of the three at most once. Nesting is
// limited to 127 levels with the frame as the first.
Result<Envelope> decode(std::string_view text) {
  // Built once and shared by later calls. The position of a key here is the number the callback
  // below receives: 0 for v, 1 for t, 2 for d.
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
        // The content is checked as JSON and kept unread, since "d" may stand before "t", as in
        // {"d":{"letter":"A"},"t":"group_join","v":1}, and its type is unknown until the tag has
        // been seen.
        if (!rr.skip(&raw)) return false;
        f.d = raw;
        return true;
      }
    }
  });
  // end() refuses text after the closing brace. Once this line is passed f.t holds a value, since
  // the shape requires it; the code below relies on that.
  if (!ok || !r.end()) return fail(AppError::invalid(error_text(r.error())));

  // The search compares whole tags, and the index found selects the alternative to read.
  std::size_t index = 0;
  while (index < std::size(kClientTags) && kClientTags[index] != *f.t) ++index;
  if (index == std::size(kClientTags)) return fail(AppError::invalid("unknown variant `" + *f.t + "`"));
  // A join without "d" gets this message of its own; without the check it would be read as null
  // and refused less clearly. Tags without content go on.
  if (!f.d && kHasContent[index]) return fail(AppError::invalid(std::string("missing field `d` for `").append(*f.t) + "`"));

  ClientMsg msg;
  // The content stood one level inside the frame; its depth was checked while
  // the frame was read.
  json::Reader content(f.d.value_or("null"), json::default_depth);
  if (!read_content_at(index, content, msg.body, std::make_index_sequence<std::variant_size_v<ClientMsg::Body>>()) ||
      !content.end())
    return fail(AppError::invalid(std::string(*f.t).append(": ").append(error_text(content.error()))));
  // The version is passed on as read, with no comparison here, so a caller who cares about it must
  // look at the envelope.
  return Envelope{f.v, std::move(msg)};
}

}  // namespace

Result<Envelope> Envelope::from_ws_json(std::string_view text) { return decode(text); }

Result<Envelope> Envelope::from_relay_json(std::span<const std::uint8_t> bytes) {
  // Bytes and text follow the same rules; the reader checks the UTF-8 of every string.
  return decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// ---- Handout records ----------------------------------------------------------

}  // namespace hw::session

namespace hw::json {

// "Alle", or an object with the single key "Gruppen" or "Personen" and a list of texts.
template <>
struct Kind<hw::session::HandoutAn> {
  // The first character decides the form: a text can just be "Alle", an object must hold one of
  // the two list variants. Each other input ends in an error on the reader, and v may then be
  // partly filled.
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
      // Known names in the wrong form: "Gruppen" as a bare text lacks its list. They get a message
      // of their own because "unknown variant" would be misleading.
      if (s == "Gruppen" || s == "Personen") return r.fail_data("invalid type: unit variant, expected newtype variant");
      return r.fail_data("unknown variant `" + s + "`, expected one of `Alle`, `Gruppen`, `Personen`");
    }
    if (!r.begin_object("enum HandoutAn")) return false;
    bool first = true, has = false, ok = false;
    std::string key;
    if (r.next_key(first, key, has)) {
      // An empty object names no variant and is refused.
      if (!has) {
        ok = r.fail_data("invalid type: map, expected enum HandoutAn");
      } else if (key != "Gruppen" && key != "Personen") {
        ok = r.fail_data("unknown variant `" + key + "`, expected one of `Alle`, `Gruppen`, `Personen`");
      } else if (r.colon() && Kind<std::vector<std::string>>::read(r, v.list)) {
        // Set after the list has been read. The next key is then asked for just to make sure there
        // is none: {"Gruppen":["A"],"Personen":[]} is refused rather than one of the two being
        // picked.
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
using Read = Result<T>;

// A whole non-negative number; values built in code hold small integers signed.
bool is_uint(const json& v) {
  // A floating-point 5.0 is not accepted, although its value is whole. The signed read happens
  // just when the number is not stored as unsigned, so a large unsigned value is not squeezed into
  // int64.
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
    // All four members are required. In the array form they are taken by position, so
    // ["datei/x","a.pdf","application/pdf",10] is the same item as the object with these values;
    // reordering the fields here would change how such arrays are read.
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
    // text may be missing, which matches the writer that leaves an empty one out; a record written
    // by to_value() can be read back.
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
    // msg and an are read by the specialisations above. Those have to stand before this one, as a
    // specialisation must be declared before its first use.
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

// Reads a parsed value by the same Kind rules as text and turns a reader error into the
// application's invalid error, so the callers below need no error handling of their own.
template <class T>
Read<T> read_saved(const json& v) {
  auto r = hw::json::from_value<T>(v);
  if (!r) return fail(AppError::invalid(r.error().text()));
  return std::move(*r);
}

}  // namespace

Read<FileItem> FileItem::deserialize(const json& v) { return read_saved<FileItem>(v); }
Read<FilesMsg> FilesMsg::deserialize(const json& v) { return read_saved<FilesMsg>(v); }
Read<HandoutAn> HandoutAn::deserialize(const json& v) { return read_saved<HandoutAn>(v); }
Read<Handout> Handout::deserialize(const json& v) { return read_saved<Handout>(v); }

json FileItem::to_value() const {
  // Writes exactly the four keys that the reader of FileItem requires.
  return json{{"path", path}, {"name", name}, {"mime", mime}, {"size", size}};
}

// Takes what it can from an upload's description and does not fail.
// {"ref":"ab","name":"x.pdf","size":12} gives the path "datei/ab", an empty mime and size 12.
// Anything that is not an object gives the bare path "datei/" and empty texts, so a caller who
// needs a real file has to check for it beforehand.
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
    // A negative, fractional or non-numeric size is passed over, and the item keeps its initial
    // one.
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
  // Mirrors the reader: a bare text for Alle, otherwise an object with one key, such as
  // {"Gruppen":["A","B"]}. The list is not written for Alle, so whatever it holds is lost.
  switch (kind) {
    case Kind::Alle: return "Alle";
    case Kind::Gruppen: return json{{"Gruppen", list}};
    case Kind::Personen: return json{{"Personen", list}};
  }
  return "Alle";
}

json Handout::to_value() const {
  // The nested parts are converted by their own to_value(), so the stored form of a message has
  // the same keys as the one sent.
  return json::object({{"msg", msg.to_value()}, {"an", an.to_value()}, {"sent_ms", sent_ms}, {"empfaenger", empfaenger}});
}

// ---- Descriptions ---------------------------------------------------------------

hw::json::Type QuestionOpenShape::describe(hw::json::Schema& s) { return hw::json::write_type<QuestionOpen>(s); }
hw::json::Type UnitOpenShape::describe(hw::json::Schema& s) { return hw::json::write_type<UnitOpen>(s); }

hw::json::Type QuestionTypeName::describe(hw::json::Schema&) {
  auto t = hw::json::Type::of(hw::json::Type::Kind::literals);
  t.name = "QuestionType";
  // Taken from the question registry, so a newly registered type appears in the description
  // without a change here.
  for (const auto& i : question::all_types()) t.literals.emplace_back(i.name);
  return t;
}

// Walks the alternatives at compile time. The comma fold runs from left to right, so the result
// has the order of kServerTags. Messages in kNoPayload get no content, just as write_json() leaves
// out their "d"; describing the others also enters their records into s.
std::vector<MessageType> server_message_types(hw::json::Schema& s) {
  std::vector<MessageType> out;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          using T = std::variant_alternative_t<I, ServerMsg::Body>;
          MessageType m{std::string(kServerTags[I]), std::nullopt};
          if constexpr (!kNoPayload<T>) m.content = hw::json::write_type<T>(s);
          out.push_back(std::move(m));
        }(),
        ...);
  }(std::make_index_sequence<std::variant_size_v<ServerMsg::Body>>{});
  return out;
}

std::vector<MessageType> client_message_types(hw::json::Schema& s) {
  std::vector<MessageType> out;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          using T = std::variant_alternative_t<I, ClientMsg::Body>;
          MessageType m{std::string(kClientTags[I]), std::nullopt};
          // Asks the record that reads the frames, so required and optional members are described
          // as decode() treats them. Empty types have to be skipped, since client_record() does
          // not compile for them.
          if constexpr (!std::is_empty_v<T>) m.content = client_record<T>().describe(s);
          out.push_back(std::move(m));
        }(),
        ...);
  }(std::make_index_sequence<std::variant_size_v<ClientMsg::Body>>{});
  return out;
}

}  // namespace hw::session
