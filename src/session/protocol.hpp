// The participant protocol: the frames a participant's device sends (Envelope
// carrying a ClientMsg), the messages the session sends back (ServerMsg), and the
// handout records. Every type is a plain value: copy it freely; nothing here
// keeps state or locks, so any number of threads may encode and decode at once.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"

namespace hw::session {

inline constexpr std::uint32_t kProtocolVersion = 2;

// A JSON value that another subsystem built (options, results, views), carried
// in its compact text form so that each of many connections can write it out
// without serialising it again. The text must be one well-formed JSON value.
struct RawJson {
  std::string text = "null";

  static RawJson null() { return {}; }
  // The compact text of `v` (invalid UTF-8 in its texts replaced by U+FFFD).
  static RawJson of(const nlohmann::json& v);
  bool is_null() const { return text == "null"; }
  bool operator==(const RawJson&) const = default;
};

// ---- Participant to session -------------------------------------------------

// Who may see an entry of the audience question wall.
enum class QaReach { teacher, all, group };
std::string_view to_text(QaReach r);
std::optional<QaReach> qa_reach_from_text(std::string_view s);

struct ClientMsg {
  struct Join {
    std::string client_id;
    std::string session_code;
    std::optional<std::string> name;
    std::optional<std::int64_t> participant_id;
    bool resume = false;
    std::optional<std::string> rejoin_code;
    std::optional<std::string> matrikel;
    std::vector<std::string> caps;
  };
  struct AnswerSubmit {
    std::int64_t sq_id = 0;
    std::string submit_id;
    nlohmann::json payload;  // any value, null included
    std::optional<double> client_time_taken_s;
  };
  struct GroupCreate {};
  struct GroupJoin {
    std::string letter;
  };
  struct GroupLeave {};
  struct Pong {};
  struct MetaRequest {};
  struct QaAsk {
    std::string text;
    std::optional<QaReach> reach;
    std::optional<nlohmann::json> file;  // absent when missing or null
  };
  struct QaVote {
    std::uint32_t id = 0;
    bool up = false;
  };
  struct Tempo {
    std::string value;
  };
  struct QaDown {
    std::uint32_t id = 0;
    bool down = false;
  };
  struct FernAnmelden {
    std::string code;
  };
  struct FernStand {
    std::string t;
  };
  struct FernTaste {
    std::string t;
    std::string taste;
  };

  // In tag order: the index is the variant's number.
  using Body = std::variant<Join, AnswerSubmit, GroupCreate, GroupJoin, GroupLeave, Pong, MetaRequest, QaAsk, QaVote,
                            Tempo, QaDown, FernAnmelden, FernStand, FernTaste>;
  Body body;

  ClientMsg() : body(Pong{}) {}
  template <class T>
    requires std::is_constructible_v<Body, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, ClientMsg>)
  ClientMsg(T&& v) : body(std::forward<T>(v)) {}

  std::string_view tag() const;

  template <class T>
  bool is() const { return std::holds_alternative<T>(body); }
  template <class T>
  const T* get() const { return std::get_if<T>(&body); }
};

// One frame from a participant's device.
struct Envelope {
  std::uint32_t v = 0;
  ClientMsg msg;

  // Decodes the text of one WebSocket text message. On failure the error is a
  // short reason for diagnostics only; callers drop the frame without replying.
  static Result<Envelope> from_ws_json(std::string_view text);
  // The same for the opened plaintext of a relay payload (UTF-8 JSON bytes).
  static Result<Envelope> from_relay_json(std::span<const std::uint8_t> bytes);
};

// ---- Session to participant -------------------------------------------------

struct QuestionOpen {
  std::int64_t sq_id = 0;
  std::string qtype;
  std::string title;
  std::string body_md;
  RawJson options;
  std::int64_t round = 1;
  std::optional<std::uint64_t> deadline_ms;
  bool deadline_lock = false;
  std::uint64_t server_now_ms = 0;
  bool closed = false;
  std::string lang;
  RawJson i18n;

  // The same object as a JSON value (for the cockpit snapshot).
  nlohmann::json to_value() const;
};

struct UnitOpen {
  std::int64_t complex_id = 0;
  std::string title;
  std::string preamble_md;
  RawJson i18n;
  std::vector<QuestionOpen> questions;
  std::optional<std::uint64_t> deadline_ms;
  bool deadline_lock = false;
  std::uint64_t server_now_ms = 0;
  bool closed = false;

  // The object as a JSON value; an absent unit gives null.
  static nlohmann::json to_value(const std::optional<UnitOpen>& unit);
};

struct RevealMsg {
  std::int64_t sq_id = 0;
  std::string solution_md;
  RawJson chart;
  RawJson i18n;
  RawJson explain;
};

struct FollowupItem {
  QuestionOpen q;
  RevealMsg r;
};

struct FollowupMsg {
  std::uint32_t days = 0;
  std::vector<FollowupItem> items;
};

struct GroupInfoMsg {
  std::int64_t round = 0;
  std::int64_t rounds_total = 0;
  std::string group_name;
  std::vector<std::string> members;
};

struct FreeGroupEntry {
  std::string letter;
  std::vector<std::string> members;
};

struct FreeGroupsMsg {
  bool open = false;
  std::vector<FreeGroupEntry> groups;
  std::optional<std::string> mine;
};

// One handed-out file.
struct FileItem {
  std::string path;
  std::string name;
  std::string mime;
  std::uint64_t size = 0;

  nlohmann::json to_value() const;
  // Reads an object (path, name, mime, size; all required, others ignored) or an
  // array of the four in that order. The error names what was wrong.
  static Result<FileItem> deserialize(const nlohmann::json& v);
  // The item for an upload file object {ref, name, mime, size}: path "datei/<ref>";
  // missing or mistyped members give empty texts and size 0. Never fails.
  static FileItem from_upload(const nlohmann::json& file);
  bool operator==(const FileItem&) const = default;
};

// The message of one handout as participants see it.
struct FilesMsg {
  std::uint32_t id = 0;
  std::string text;
  std::vector<FileItem> files;

  nlohmann::json to_value() const;
  // Reads an object (id and files required, text defaults to empty) or an array
  // [id, text, files].
  static Result<FilesMsg> deserialize(const nlohmann::json& v);
  bool operator==(const FilesMsg&) const = default;
};

// Whom a handout addresses: everybody, the groups with these slots, or the
// devices with these client ids.
struct HandoutAn {
  enum class Kind { Alle, Gruppen, Personen };
  Kind kind = Kind::Alle;
  std::vector<std::string> list;

  static HandoutAn alle() { return {}; }
  static HandoutAn gruppen(std::vector<std::string> slots) { return {Kind::Gruppen, std::move(slots)}; }
  static HandoutAn personen(std::vector<std::string> ids) { return {Kind::Personen, std::move(ids)}; }

  // "Alle", or {"Gruppen": [...]} / {"Personen": [...]}.
  nlohmann::json to_value() const;
  static Result<HandoutAn> deserialize(const nlohmann::json& v);
  bool operator==(const HandoutAn&) const = default;
};

// One entry of the session's handout list.
struct Handout {
  FilesMsg msg;
  HandoutAn an;
  std::uint64_t sent_ms = 0;
  std::uint64_t empfaenger = 0;

  // {msg, an, sent_ms, empfaenger}, as kept in the suspend state.
  nlohmann::json to_value() const;
  // All four keys required; an array of the four in that order is accepted too.
  static Result<Handout> deserialize(const nlohmann::json& v);
  bool operator==(const Handout&) const = default;
};

struct GroupAnswerMsg {
  std::int64_t sq_id = 0;
  RawJson payload;
  std::string by;
};

// The participant's whole view of the session. The JSON-value members (qa,
// tempo, score, podium, podium_mine) are built by their own subsystems.
struct StateMsg {
  std::string label;
  std::string phase;
  std::optional<QuestionOpen> active;
  std::optional<UnitOpen> active_unit;
  std::vector<std::int64_t> answered;
  bool discussion = false;
  std::uint64_t server_now_ms = 0;
  std::optional<RevealMsg> reveal;
  std::vector<RevealMsg> reveals;
  std::optional<FreeGroupsMsg> free_groups;
  std::string lang;
  std::string my_code;
  std::optional<GroupInfoMsg> group;
  std::vector<GroupAnswerMsg> group_answers;
  std::vector<FilesMsg> files;
  RawJson qa;
  RawJson tempo;
  bool review = false;
  RawJson score;
  RawJson podium;
  RawJson podium_mine;
  std::optional<std::int64_t> run;
};

struct ServerErrorMsg {
  std::string code;
  std::string message;
  std::optional<std::int64_t> sq_id;
  std::optional<std::string> submit_id;
};

struct MetaParticipant {
  std::int64_t id = 0;
  std::string name;
};

struct MetaMsg {
  std::string mode;
  std::vector<MetaParticipant> participants;
  bool allow_guests = false;
  bool codes = false;
};

struct ScoreMsg {
  std::int64_t sq_id = 0;
  std::optional<bool> correct;
  std::uint32_t right = 0;
  std::uint32_t graded = 0;
};

struct QaReplyMsg {
  bool ok = false;
  std::optional<std::uint32_t> id;
  bool pending = false;
  std::string reason;
};

struct FernZugangMsg {
  bool ok = false;
  std::optional<std::string> token;
  std::optional<std::string> fehler;
};

struct ServerMsg {
  struct AnswerAck { std::string submit_id; };
  struct QuestionClose { std::int64_t sq_id = 0; bool discussion = false; };
  struct QuestionLang { std::string lang; };
  struct Deadline { std::optional<std::uint64_t> deadline_ms; bool deadline_lock = false; std::uint64_t server_now_ms = 0; };
  struct UnitClose { std::int64_t complex_id = 0; };
  struct SessionSuspended {};
  struct Replaced {};
  struct Removed {};
  struct UploadRejected { std::int64_t sq_id = 0; std::string reason; };
  struct SessionEnd {};
  struct Picked {};
  struct Dismiss {};
  struct Ping {};
  struct Review { bool on = false; };
  struct Podium { RawJson value; };
  struct PodiumMine { RawJson value; };
  struct Qa { RawJson value; };
  struct Tempo { RawJson value; };
  struct QaMine { RawJson value; };
  struct FernStand { RawJson stand; };

  // In wire order: the index is the kind's number (0 = state).
  using Body = std::variant<StateMsg, QuestionOpen, AnswerAck, QuestionClose, QuestionLang, Deadline, RevealMsg,
                            UnitOpen, UnitClose, SessionSuspended, Replaced, Removed, UploadRejected, SessionEnd,
                            FollowupMsg, GroupInfoMsg, FreeGroupsMsg, FilesMsg, GroupAnswerMsg, Picked, Dismiss, Ping,
                            ServerErrorMsg, MetaMsg, Review, ScoreMsg, Podium, PodiumMine, Qa, Tempo, QaMine,
                            QaReplyMsg, FernZugangMsg, FernStand>;
  Body body;

  ServerMsg() : body(Ping{}) {}
  template <class T>
    requires std::is_constructible_v<Body, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, ServerMsg>)
  ServerMsg(T&& v) : body(std::forward<T>(v)) {}

  // The wire tag, e.g. "state" or "ping".
  std::string_view tag() const;

  // The compact JSON text {"v":2,"t":<tag>[,"d":<payload>]}. Pure; cannot fail.
  std::string to_json() const;
  // The same, appended to `out`.
  void write_json(std::string& out) const;
};

}  // namespace hw::session
