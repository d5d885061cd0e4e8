// The audience question wall of a live session: participants post questions
// (for the lecturer, for everybody or for their group) and vote on them; the
// lecturer moderates, tags and shows entries. One wall per session, owned by the
// session engine's task: nothing here locks, so call it from that task only.
#pragma once

#include "session/protocol.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace hw::session {

// Where an entry stands; the order is the display order.
enum class QaStatus { pending, open, answered, hidden };
std::string_view to_text(QaStatus s);
std::optional<QaStatus> qa_status_from_text(std::string_view s);

// The lecturer's moderation actions.
enum class QaAction { approve, answer, reopen, hide, show, showfile, unshow };
std::string_view to_text(QaAction a);
// Reads a JSON text naming an action; any other name or JSON kind gives the
// reader's "unknown variant" / "invalid type" message.
Result<QaAction> qa_action_deserialize(const nlohmann::json& v);

// A refusal of a wall operation; to_text gives the code sent as `reason`.
enum class QaError {
  qa_disabled,
  qa_empty,
  qa_too_long,
  qa_too_many,
  qa_unknown,
  qa_not_open,
  qa_too_fast,
  qa_all_disabled,
  qa_no_group,
  qa_attach_disabled,
  qa_attach_invalid,
};
std::string_view to_text(QaError e);

// Reads the status and reach from their JSON texts (exactly the lower-case names).
Result<QaStatus> qa_status_deserialize(const nlohmann::json& v);
Result<QaReach> qa_reach_deserialize(const nlohmann::json& v);

// The pacing record of one device; kept in memory only.
struct QaRate {
  std::optional<std::uint64_t> last_ask_ms;
  std::vector<std::uint64_t> vote_times_ms;
};

// The asker's group: its slot (the group's client id) and display name.
struct QaGroup {
  std::string slot;
  std::string name;
};

// The two checks of attached upload records. The participant server provides
// the real ones (its type table and its set of stored uploads).
class UploadRefs {
 public:
  virtual ~UploadRefs() = default;
  // Exactly {ref, name, mime, size} with a well-formed reference and limits.
  virtual bool is_valid_file_ref(const nlohmann::json& file) const = 0;
  // `ref` names an upload that this installation holds.
  virtual bool is_known_ref(const nlohmann::json& file) const = 0;
};

// The checks of the upload unit: the type table and the process-wide set of
// references this installation holds. Thread-safe.
const UploadRefs& upload_store_refs();

// A stand-in that knows no stored uploads: it checks the record like the upload
// unit but takes every reference of the form `<64 hex>.<ext>` as known.
const UploadRefs& reference_form_uploads();

struct QaItem {
  std::uint32_t id = 0;
  std::string client_id;
  std::string label;
  std::string text;
  std::set<std::string> voters;
  QaStatus status = QaStatus::open;
  std::uint64_t at_ms = 0;
  QaReach reach = QaReach::all;
  std::optional<std::string> group_slot;
  std::optional<std::string> group_name;
  std::optional<nlohmann::json> file;
  std::set<std::string> downvoters;
  std::string tag;
  bool flagged = false;

  std::uint32_t votes() const { return static_cast<std::uint32_t>(voters.size()); }
  std::uint32_t down() const { return static_cast<std::uint32_t>(downvoters.size()); }
  std::int64_t score() const { return std::int64_t{votes()} - std::int64_t{down()}; }

  // The entry as participants see it; its file without the stored reference
  // (null when none or marked deleted).
  nlohmann::json participant_json() const;
  nlohmann::json participant_file() const;
  // The entry with moderation details; `hide_below` decides `below`.
  nlohmann::json cockpit_json(std::uint32_t hide_below) const;
  // The saved form, and its tolerant reader.
  nlohmann::json to_value() const;
  static Result<QaItem> deserialize(const nlohmann::json& v);
};

struct QaWall {
  bool enabled = false;
  bool moderated = false;
  bool all_allowed = false;
  bool attach_allowed = false;
  std::uint32_t hide_below = 0;
  std::vector<QaItem> items;
  std::uint32_t next_id = 0;  // the last id handed out
  std::optional<std::uint32_t> shown;
  bool shown_file = false;
  std::unordered_map<std::string, QaRate> rates;

  static constexpr std::size_t kMaxText = 280;
  static constexpr std::size_t kMaxTag = 30;
  static constexpr std::size_t kMaxPerDevice = 10;
  static constexpr std::uint64_t kAskPauseMs = 3000;
  static constexpr std::uint64_t kVoteWindowMs = 10000;
  static constexpr std::size_t kVotesPerWindow = 10;
  static constexpr std::uint32_t kMaxHideBelow = 50;
  static constexpr std::uint64_t kMaxFileSize = 10485760;

  // Posts a question. `file` is the attached upload record, null for none; by
  // default it must name an upload this installation holds. Returns the new
  // entry's id, or the id of the identical pending or open entry of the same
  // device (nothing changes then), or the refusal.
  std::expected<std::uint32_t, QaError> ask(std::string_view client_id, std::string_view label, std::string_view text,
                                            QaReach reach, const std::optional<QaGroup>& group,
                                            const nlohmann::json& file, std::uint64_t now_ms,
                                            const UploadRefs& uploads = upload_store_refs());

  // Sets (up true) or withdraws the device's up-vote / down-vote. True when
  // something changed; voting on one's own entry or repeating a vote is no change.
  std::expected<bool, QaError> vote(std::string_view client_id, std::uint32_t id, bool up, std::uint64_t now_ms);
  std::expected<bool, QaError> downvote(std::string_view client_id, std::uint32_t id, bool down, std::uint64_t now_ms);

  // The lecturer's tag (normalised, at most 30 characters; empty clears it).
  std::expected<void, QaError> set_tag(std::uint32_t id, std::string_view text);
  std::expected<void, QaError> apply_action(std::uint32_t id, QaAction action);
  void push_item(QaItem item) { items.push_back(std::move(item)); }

  // Settings. Switching the wall off ends the showing of an entry.
  void set_switches(bool enabled, bool moderated, bool all_allowed);
  void set_attach_allowed(bool allowed) { attach_allowed = allowed; }
  void set_hide_below(std::uint32_t n) { hide_below = n > kMaxHideBelow ? kMaxHideBelow : n; }

  // Views, built fresh on every call.
  nlohmann::json participant_view(std::string_view client_id, const std::optional<std::string>& group_slot) const;
  nlohmann::json mine_view(std::string_view client_id) const;
  nlohmann::json cockpit_view() const;

  // The saved form (without pacing records), and its reader: a failure rejects
  // the whole wall, and the caller keeps a fresh one.
  nlohmann::json to_value() const;
  static Result<QaWall> deserialize(const nlohmann::json& v);

  const QaItem* find(std::uint32_t id) const;
  QaItem* find(std::uint32_t id);
};

namespace qa {

// True when a word of the text (lower-cased; runs of letters and digits) hits
// the built-in list of unwanted words.
bool contains_blocked_word(std::string_view text);

}  // namespace qa

}  // namespace hw::session
