// The order of a join: every check the engine applies to one `join`, with the
// error records a refused device receives.
#include <algorithm>
#include <string>

#include "i18n.hpp"
#include "session/state/state.hpp"
#include "store/courses/courses.hpp"
#include "text/text.hpp"
#include "util/decimal.hpp"

namespace hw::session {
namespace {

ServerErrorMsg refusal(std::string code, std::string message) {
  return ServerErrorMsg{std::move(code), std::move(message), std::nullopt, std::nullopt};
}

ServerErrorMsg refusal(std::string code, std::string_view de, std::string_view en) {
  return refusal(std::move(code), std::string(i18n::tr(de, en)));
}

ServerErrorMsg locked(std::uint32_t seconds) {
  std::string message(i18n::tr("Zu viele Fehlversuche. Bitte in {s} Sekunden erneut versuchen.",
                               "Too many failed attempts. Please try again in {s} seconds."));
  if (auto at = message.find("{s}"); at != std::string::npos) message.replace(at, 3, util::decimal(seconds));
  return refusal("verify_locked", std::move(message));
}

}  // namespace

SessionState::JoinOutcome SessionState::join(const JoinRequest& r, std::uint64_t now_ms) {
  JoinOutcome out;
  const std::string& client = r.client_id;
  auto refuse = [&](ServerErrorMsg e) -> JoinOutcome& {
    out.reply = std::unexpected(std::move(e));
    return out;
  };

  if (is_reserved_client_id(client))
    return refuse(refusal("client_id_reserved", "Diese Gerätekennung ist nicht zulässig",
                          "This device identifier is not allowed"));
  // Before anything that moves a record or counts a failure: a removed device
  // must not take over somebody else's record with a code or a verification.
  if (removed_devices.contains(client))
    return refuse(refusal("removed", "Dieses Gerät wurde aus der Session entfernt.",
                          "This device was removed from the session."));

  std::optional<std::string> name;
  if (r.name) name = std::string(text::trim(*r.name));
  auto has_name = [&] { return name && !name->empty(); };
  // A device names a participant only from this session's list: any other id is
  // a guest's join, so it neither passes the guest refusal nor links the row to a
  // person of another course.
  bool picked = r.participant_id && course_list.contains(*r.participant_id);
  std::int64_t pid = picked ? *r.participant_id : 0;
  auto known = [&] { return participants.contains(client); };

  const bool code_lookup = r.rejoin_code && !text::is_blank(*r.rejoin_code) && !known();
  const bool verify_lookup = verified && !known();
  const LookupGuard::Keys own{client, r.relay_peer};
  // What others got wrong in the session makes a look-up wait, before anything is
  // done, and never refuses it.
  if (code_lookup || verify_lookup) {
    std::optional<std::string_view> code, family;
    if (code_lookup) code = *r.rejoin_code;
    if (verify_lookup) family = name ? std::string_view(*name) : std::string_view();
    if (auto due = lookup_due(code, family, own, now_ms)) {
      out.held_until = *due;
      return out;
    }
  }

  if (code_lookup) {
    // Only this device's and this relay connection's own failures refuse a code.
    // A held-back device is refused outright rather than joined without its code,
    // which would give the person a second record.
    if (auto wait = code_guard.refused(own, now_ms)) return refuse(locked(*wait));
    auto found = resolve_rejoin(*r.rejoin_code, client);
    if (auto* moved = std::get_if<Rebound>(&found)) {
      out.moves.push_back({moved->old_client_id, client, moved->was_connected});
    } else if (auto* course = std::get_if<CodeOfCourse>(&found)) {
      picked = true;
      pid = course->participant_id;
      name = course->name;
    } else {
      code_guard.failed(own, now_ms);
      lookup_pace.failed({store::courses::is_short_form(store::courses::normalize_short_code(*r.rejoin_code)), std::nullopt}, now_ms);
      if (!picked && !has_name())
        return refuse(refusal("code_unknown", "Diese Kennung gibt es in dieser Session nicht.",
                              "This code does not exist in this session."));
    }
  }

  if (verified && !known()) {
    auto v = verify_join(client, name.value_or(""), r.matrikel.value_or(""), now_ms, r.relay_peer);
    if (auto* lock = std::get_if<VerifyLocked>(&v)) return refuse(locked(lock->seconds));
    if (std::holds_alternative<VerifyFailed>(v))
      return refuse(refusal("verify_failed", "Familienname und Matrikelnummer passen nicht zur Kursliste.",
                            "Family name and student ID do not match the course list."));
    const auto& ok = std::get<Verified>(v);
    name = ok.name;
    picked = true;
    pid = ok.participant_id;
    if (auto moved = verified_join_ok(pid, client)) out.moves.push_back({moved->old_client_id, client, moved->was_connected});
  }

  if (join_refused_closed(client, picked, picked ? std::optional<std::int64_t>(pid) : std::nullopt))
    return refuse(refusal("join_closed", "Der Beitritt zu dieser Session ist geschlossen.", "Joining this session is closed."));

  if (!known()) {
    if (!picked && !has_name() && names_required)
      return refuse(refusal("name_required", "Bitte einen Namen eingeben oder aus der Liste wählen.",
                            "Please enter a name or pick one from the list."));
    // The guest switch holds for the session itself, not only in the app.
    if (!picked && named_with_course && !allow_guests)
      return refuse(refusal("guest_not_allowed",
                            "Gäste sind in dieser Session nicht zugelassen — bitte den eigenen Namen aus der Liste wählen.",
                            "Guests are not admitted to this session — please pick your name from the list."));
    if (has_name() && !verified && name_taken(client, *name))
      return refuse(refusal("name_taken", *name + " " + std::string(i18n::tr("ist schon verbunden — bitte einen anderen Namen wählen.",
                                                                 "is already connected — please choose another name."))));
  }

  if (picked) {
    if (!known() && takeover_blocked(pid, now_ms))
      return refuse(refusal("takeover_wait",
                            "Dieser Name war eben noch mit einem anderen Gerät verbunden. Bitte in einer halben Minute erneut versuchen.",
                            "This name was connected from another device a moment ago. Please try again in half a minute."));
    if (auto old = take_over_name(pid, client)) out.moves.push_back({*old, client, false});
  }

  std::optional<std::string_view> passed;
  if (has_name() && !anonymous) passed = *name;
  const std::string label = add_participant(client, passed, picked, picked ? std::optional<std::int64_t>(pid) : std::nullopt);
  set_participant_flag(client, !picked && passed.has_value() && named_with_course);

  JoinOutcome::Admitted admitted;
  if (auto info = claim_group_slot(client, label))
    admitted.group_info = GroupInfoMsg{info->round, info->rounds_total, info->group_name, info->members};
  admitted.state = participant_state(client, now_ms);
  const std::string& code = participants.at(client).short_code;
  admitted.joined = StoreWrite::Joined{picked ? std::optional<std::int64_t>(pid) : std::nullopt, client, label,
                                       code.empty() ? std::nullopt : std::optional<std::string>(code)};
  admitted.label = label;
  out.reply = std::move(admitted);
  return out;
}

}  // namespace hw::session
