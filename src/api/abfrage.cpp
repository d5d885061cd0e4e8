/*
 * Turns a parsed query into the scope that the export works on. Dates and names are resolved first
 * and fill a filter; the session selection then decides whether that filter is kept, narrowed to
 * today or replaced by a single session. Relative days and names are looked up through the
 * connection passed in, and no state is kept between calls. The first step that fails ends the
 * resolution with an `invalid` error.
 */
#include "api/abfrage.hpp"

#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "i18n.hpp"
#include "json/lenient.hpp"
#include "store/core/pending.hpp"
#include "store/core/sqlite.hpp"
#include "text/text.hpp"

namespace hw::api {
namespace {

std::string fill(std::string_view message, std::string_view was, std::string_view name, std::string_view ids) {
  std::string out(message);
  auto replace_all = [&](std::string_view from, std::string_view to) {
    // Moves past the inserted text, so a replacement that contains its own placeholder cannot
    // cause an endless loop.
    for (std::size_t at = 0; (at = out.find(from, at)) != std::string::npos; at += to.size()) out.replace(at, from.size(), to);
  };
  replace_all("{was}", was);
  replace_all("{name}", name);
  replace_all("{ids}", ids);
  return out;
}

// An explicit day passes through unchanged; today and yesterday become 0 and 1 days back.
Result<std::optional<std::string>> day_of(store::Connection& c, const std::optional<Datum>& d) {
  if (!d) return std::optional<std::string>();
  if (auto* day = std::get_if<std::string>(&*d)) return std::optional<std::string>(*day);
  HW_TRY(r, sql_date(c, std::holds_alternative<Heute>(*d) ? 0 : 1));
  return std::optional<std::string>(std::move(r));
}

}  // namespace

Result<std::string> sql_date(store::Connection& c, std::uint64_t n) {
  // The shift to local time comes before the day offset, so counting starts from the local day.
  // For n = 6 the modifier is "-6 days".
  auto r = c.query_value<std::string>("SELECT date('now', 'localtime', ?1)", fmt::format("-{} days", n));
  if (!r) return fail(AppError::invalid(r.error().message));
  return r->value_or("");
}

Result<std::int64_t> resolve_name(store::Connection& c, bool topics, std::string_view name) {
  const std::string wanted = text::to_lower(name);
  // The course query supplies '{}' and 0 for the columns only topics have, so one loop can read
  // both.
  auto rows = c.query<std::int64_t, std::string, std::optional<std::string>, std::int64_t>(
      topics ? "SELECT id, name, i18n_json, archived FROM topics WHERE " + store::outside_pending("topics", "id") + " ORDER BY id"
             : "SELECT id, name, '{}', 0 FROM courses WHERE " + store::outside_pending("courses", "id") + " ORDER BY id");
  if (!rows) return fail(AppError::invalid(rows.error().message));
  std::vector<std::int64_t> active, archived;
  for (const auto& [id, n, variants, arch] : *rows) {
    bool match = text::to_lower(n) == wanted;
    if (!match && topics && variants) {
      auto j = ::hw::json::parse_lenient_or(*variants, nullptr);
      if (j.is_object())
        for (const auto& [lang, v] : j.items())
          if (v.is_object() && v.contains("name") && v["name"].is_string() &&
              text::to_lower(v["name"].get<std::string>()) == wanted)
            match = true;
    }
    if (match) (arch == 0 ? active : archived).push_back(id);
  }
  // Archived topics count only when no active one matches: one active and two archived matches
  // resolve to the active one without ambiguity.
  const auto& list = active.empty() ? archived : active;
  const std::string was = topics ? "thema" : "kurs";
  std::string ids;
  for (auto id : list) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
  if (list.size() == 1) return list.front();
  if (list.empty())
    return fail(AppError::invalid(
        fill(i18n::tr("{was}: „{name}“ gibt es nicht", "{was}: “{name}” does not exist"), was, name, ids)));
  return fail(AppError::invalid(fill(i18n::tr("{was}: „{name}“ ist mehrdeutig (Kennungen {ids}) — bitte {was}_id verwenden",
                       "{was}: “{name}” is ambiguous (IDs {ids}) — please use {was}_id"),
              was, name, ids)));
}

Result<rohdaten::Scope> resolve_filter(store::Connection& c, const Abfrage& a, bool include_samples) {
  rohdaten::StatsFilter f;
  HW_TRY(from, day_of(c, a.von));
  f.from = std::move(from);
  HW_TRY(to, day_of(c, a.bis));
  f.to = std::move(to);
  // An id takes precedence over a name, and the name is then not looked up at all. The topic below
  // follows the same rule.
  if (a.kurs_id) {
    f.course_id = a.kurs_id;
  } else if (a.kurs) {
    HW_TRY(id, resolve_name(c, false, *a.kurs));
    f.course_id = id;
  }
  if (a.thema_id) {
    f.topic_id = a.thema_id;
  } else if (a.thema) {
    HW_TRY(id, resolve_name(c, true, *a.thema));
    f.topic_id = id;
  }
  f.include_samples = include_samples;
  // Must come after `von`, whose day it replaces. Today is counted, so 1 means today alone and 7
  // starts six days back. The value must be at least 1, because the difference is cast to
  // unsigned.
  if (a.tage) {
    HW_TRY(d, sql_date(c, static_cast<std::uint64_t>(*a.tage - 1)));
    f.from = std::move(d);
  }
  rohdaten::Scope s;
  s.filter = f;
  if (!a.session) return s;
  if (auto* id = std::get_if<std::int64_t>(&*a.session)) {
    // A fixed session id discards the whole filter built above. Names and dates were still
    // resolved, so an unknown course fails even here.
    s = rohdaten::Scope{};
    s.kind = rohdaten::Scope::Kind::session;
    s.session_id = *id;
    return s;
  }
  if (std::holds_alternative<Heute>(*a.session)) {
    HW_TRY(d, sql_date(c, 0));
    // Replaces both ends of the period, while course and topic stay in force.
    s.filter.from = s.filter.to = d;
    return s;
  }
  // Finds the latest session by exporting with the filter so far and taking the session id from
  // the last row of the third table. If none is found, the id stays 0.
  auto tables = rohdaten::export_tables(c, s, true, rohdaten::ExportIdentity{},
                                       rohdaten::ExportParts::questions_and_sessions);
  if (!tables) return fail(AppError::invalid(tables.error().message()));
  std::int64_t latest = 0;
  if (tables->size() == 3) {
    const auto& sessions = (*tables)[2];
    auto col = sessions.column("session_id");
    if (col && !sessions.rows.empty())
      if (auto* v = std::get_if<std::int64_t>(&sessions.rows.back()[*col])) latest = *v;
  }
  s.kind = rohdaten::Scope::Kind::filter_session;
  s.session_id = latest;
  return s;
}

}  // namespace hw::api
