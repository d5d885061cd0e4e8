// The cockpit's picture of a running session: one JSON object (keys in byte
// order) rebuilt from the session state after nearly every request, with the
// question views and the question list it is made of. Everything here only reads
// the state and runs on the engine task that owns it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "json/schema.hpp"
#include "json/write.hpp"

namespace hw::session {

struct SessionState;
struct QuestionOpen;

// The process-wide sets of devices that the relay connection keeps: devices
// whose participant app is outdated, and devices that lack the current handout
// files. Implementations take their own locks; both calls must be safe from the
// engine task while other threads change the sets.
class DeviceMarks {
 public:
  virtual ~DeviceMarks() = default;
  // Every client id in the set of outdated apps, read under one lock; empty
  // when that lock is poisoned.
  virtual std::vector<std::string> outdated_apps() const = 0;
  // Whether the device lacks the current handout files; false while the relay's
  // file storage is not in use and when the lock is poisoned.
  virtual bool lacks_current_files(std::string_view client_id) const = 0;
};

// Marks nobody: what holds while no relay connection runs.
const DeviceMarks& no_device_marks();

// The cockpit snapshot with its 37 members, times taken from `now_ms()`. Never
// fails; the result is a fresh value. The one-argument form marks no device.
nlohmann::json cockpit_snapshot(const SessionState& state);
nlohmann::json cockpit_snapshot(const SessionState& state, const DeviceMarks& devices);
// The same without the member "participants" (the engine hands on a ParticipantList's).
nlohmann::json cockpit_snapshot_apart(const SessionState& state, const DeviceMarks& devices);

// The snapshot's participant list, kept while what it shows stays the same. Answers pour in
// while the list stays put: built anew for every state it was a thousand rows made, compared
// with the list the windows had and dropped again.
class ParticipantList {
 public:
  // The list as cockpit_snapshot builds it; the same pointer while nothing it shows changed.
  const std::shared_ptr<const nlohmann::json>& get(const SessionState& state);

 private:
  // What one participant's row shows, in the order the participants are kept.
  struct Shown {
    std::string id, code, label, group, slot;
    bool grouped = false, connected = false, guest = false;
  };
  std::vector<Shown> shown_;
  std::shared_ptr<const nlohmann::json> list_;
};

// What cockpit_snapshot builds, described for the pages (the `session://state` event);
// the snapshot tests check what it really builds against it.
struct SnapshotShape {
  static json::Type describe(json::Schema& s);
};

// The same description as the record `name`, for a message made of the snapshot: the keys
// `may_miss` may be absent, and the keys `more` follow.
json::Type snapshot_shape(json::Schema& s, std::string_view name, std::span<const std::string_view> may_miss,
                          std::span<const json::ShapeKey> more);

// The only open question when it belongs to no unit, as the cockpit
// (`participant` false) or a device shows it; none otherwise.
std::optional<QuestionOpen> open_question_view(const SessionState& state, std::uint64_t now_ms, bool participant);

// The question closed last while nothing is open and the result was not
// dismissed, as the cockpit shows it; none when that question is revealed or
// belongs to a unit.
std::optional<QuestionOpen> standing_question_view(const SessionState& state, std::uint64_t now_ms);

// One entry per session question in session order: status, answer counts
// (`gone_answers`: answers of real participants now disconnected), solution
// flags and titles by language.
nlohmann::json question_list(const SessionState& state);

}  // namespace hw::session
