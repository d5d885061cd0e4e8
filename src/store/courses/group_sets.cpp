/*
 * Keeps group arrangements as two JSON texts per row: the rounds as nested arrays of participant
 * ids, and the used rounds as an object from round number to time. Saving and pruning write the
 * rounds through rounds_json, and reading goes through parse_rounds, which reports bad text, while
 * parse_used treats bad text as no use. A round is known only by its place in the array, so rounds
 * must never be dropped or reordered once stored. assign_round works without the database and
 * turns one loaded round into groups of member positions. The functions at the end wrap the
 * data-area functions in one Store::with_lock each.
 */
#include "store/courses/group_sets.hpp"

#include "store/courses/group_history.hpp"

#include <map>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "i18n.hpp"
#include "json/json.hpp"
#include "store/core/store.hpp"
#include "text/text.hpp"
#include "util/decimal.hpp"

namespace hw::store::group_sets {
namespace {

AppError arrangement_error(std::string_view cause) {
  return invalid_tr("Gruppen-Zusammenstellung", "Group arrangement", cause);
}

// The missing row of a single-row query, as the database layer reports it.
AppError missing_row() { return AppError::db(DbError{101, "query returned no rows"}); }

// Callers that walk several rows, list_group_sets and prune_group_sets, stop at the first row
// whose text fails here, so one unreadable arrangement fails the whole call.
Result<Rounds> parse_rounds(std::string_view text) {
  auto r = json::read<Rounds>(text);
  if (!r) return fail(arrangement_error(r.error().text()));
  return std::move(*r);
}

// used_json as round key -> time; anything but an object of texts is no use at all.
std::map<std::string, std::string> parse_used(std::string_view text) {
  std::map<std::string, std::string> out;
  auto v = json::parse(text);
  if (!v || !v->is_object()) return out;
  for (auto& [k, val] : v->items()) {
    // A single value that is not a text discards the entries collected so far as well.
    if (!val.is_string()) return {};
    out.emplace(k, val.get<std::string>());
  }
  return out;
}

}  // namespace

std::string rounds_json(const Rounds& rounds) {
  std::string out = "[";
  for (std::size_t r = 0; r < rounds.size(); ++r) {
    // The comma goes before each element but the first. An empty round or group is written as []
    // and keeps its place, which for rounds is also their number.
    if (r) out += ',';
    out += '[';
    for (std::size_t g = 0; g < rounds[r].size(); ++g) {
      if (g) out += ',';
      out += '[';
      for (std::size_t m = 0; m < rounds[r][g].size(); ++m) {
        if (m) out += ',';
        out += util::decimal(rounds[r][g][m]);
      }
      out += ']';
    }
    out += ']';
  }
  out += ']';
  return out;
}

Result<std::int64_t> save_group_set(Connection& conn, std::int64_t course_id, std::optional<std::int64_t> session_id,
                                    const Rounds& rounds) {
  HW_CHECK(conn.execute("INSERT INTO course_group_sets (course_id, session_id, rounds_json) VALUES (?1, ?2, ?3)",
                        course_id, session_id, rounds_json(rounds)));
  // Has to follow the insert directly on the same locked connection, since another insert in
  // between would change the id.
  return conn.last_insert_rowid();
}

Result<LoadedGroupSet> load_group_set(Connection& conn, std::int64_t id) {
  HW_TRY(row, conn.query<std::int64_t, std::string>("SELECT course_id, rounds_json FROM course_group_sets WHERE id = ?1",
                                                   id));
  if (row.empty()) return fail(missing_row());
  HW_TRY(rounds, parse_rounds(std::get<1>(row.front())));
  return LoadedGroupSet{std::get<0>(row.front()), std::move(rounds)};
}

Result<void> mark_group_set_used(Connection& conn, std::int64_t id, std::uint32_t round) {
  HW_TRY(used_text, conn.query_value<std::string>("SELECT used_json FROM course_group_sets WHERE id = ?1", id));
  if (!used_text) return fail(missing_row());
  auto used = parse_used(*used_text);
  auto key = util::decimal(round);
  // Returning here keeps the time of the first use and leaves the row unwritten.
  if (used.contains(key)) return {};
  HW_TRY(now, conn.query_value<std::string>("SELECT datetime('now')"));
  used.emplace(key, now.value_or(""));
  // The object is written back whole from the parsed map, so text that parse_used could not read
  // is replaced by an object with this round alone. The keys are plain decimals, such as "2" for
  // round 2, and list_group_sets looks them up in the same form.
  nlohmann::json obj = nlohmann::json::object();
  for (auto& [k, v] : used) obj[k] = v;
  HW_CHECK(conn.execute("UPDATE course_group_sets SET used_json = ?2 WHERE id = ?1", id,
                        json::dump(obj)));
  return {};
}

Result<std::vector<GroupSetRow>> list_group_sets(Connection& conn, std::int64_t course_id) {
  HW_TRY(people, conn.query<std::int64_t, std::string>("SELECT id, display_name FROM participants WHERE course_id = ?1",
                                                      course_id));
  std::unordered_map<std::int64_t, std::string> names;
  for (auto& [id, name] : people) names.emplace(id, std::move(name));
  HW_TRY(sets, conn.query<std::int64_t, std::string, std::string, std::string, std::string>(
      "SELECT id, created_at, rounds_json, used_json, name FROM course_group_sets WHERE course_id = ?1 "
      "ORDER BY created_at DESC, id DESC",
      course_id));
  std::vector<GroupSetRow> out;
  for (auto& [id, created_at, rounds_text, used_text, name] : sets) {
    HW_TRY(rounds, parse_rounds(rounds_text));
    auto used = parse_used(used_text);
    GroupSetRow row{id, std::move(name), std::move(created_at), {}};
    for (std::size_t p = 0; p < rounds.size(); ++p) {
      GroupSetRound gr;
      gr.round = static_cast<std::uint32_t>(p + 1);
      // The index starts at 0 and the stored key at 1: index 0 is looked up as "1". A round
      // without an entry keeps used_at empty.
      if (auto it = used.find(util::decimal(p + 1)); it != used.end()) gr.used_at = it->second;
      for (const auto& group : (rounds)[p]) {
        // The shown group is added before its members are looked up, so a group whose members have
        // all left still appears, without names.
        auto& shown = gr.groups.emplace_back();
        for (auto member : group) {
          if (auto it = names.find(member); it != names.end()) shown.push_back(it->second);
        }
      }
      row.rounds.push_back(std::move(gr));
    }
    out.push_back(std::move(row));
  }
  return out;
}

Result<std::int64_t> prune_group_sets(Connection& conn, std::int64_t course_id) {
  HW_TRY(ids, conn.query_column<std::int64_t>("SELECT id FROM participants WHERE course_id = ?1", course_id));
  // Ids are compared with the course's participants as they are now, so this belongs after the
  // participants have been removed.
  std::unordered_set<std::int64_t> present(ids.begin(), ids.end());
  auto sets =
      conn.query<std::int64_t, std::string>("SELECT id, rounds_json FROM course_group_sets WHERE course_id = ?1", course_id);
  if (!sets) return fail(sets.error());
  std::int64_t deleted = 0;
  for (auto& [id, text] : *sets) {
    HW_TRY(rounds, parse_rounds(text));
    // With participants 12 and 13 left, [[[12,15],[14]],[[15]]] becomes [[[12]],[]]. Emptied
    // groups vanish, but an emptied round stays as [] so that the later rounds keep the numbers
    // used_json refers to. The row is deleted only when no round has a group left.
    bool changed = false, any_group = false;
    for (auto& round : rounds) {
      Round kept;
      for (auto& group : round) {
        Group g;
        for (auto m : group) {
          if (present.contains(m)) g.push_back(m);
        }
        if (g.size() != group.size()) changed = true;
        if (!g.empty()) kept.push_back(std::move(g));
      }
      // A group that was stored empty loses no member and yet is dropped; only this comparison of
      // group counts notices it.
      if (kept.size() != round.size()) changed = true;
      if (!kept.empty()) any_group = true;
      round = std::move(kept);
    }
    if (!any_group) {
      HW_CHECK(conn.execute("DELETE FROM course_group_sets WHERE id = ?1", id));
      ++deleted;
    } else if (changed) {
      HW_CHECK(conn.execute("UPDATE course_group_sets SET rounds_json = ?2 WHERE id = ?1", id, rounds_json(rounds)));
    }
  }
  return deleted;
}

Result<void> rename_group_set(Connection& conn, std::int64_t id, std::string_view name) {
  // The count of changed rows tells a missing arrangement apart, so no lookup is needed first.
  HW_TRY(r, conn.execute("UPDATE course_group_sets SET name = ?2 WHERE id = ?1", id, text::trim(name)));
  if (r == 0) return fail(AppError::not_found());
  return {};
}

Result<void> delete_group_set(Connection& conn, std::int64_t id) {
  HW_TRY(r, conn.execute("DELETE FROM course_group_sets WHERE id = ?1", id));
  if (r == 0) return fail(AppError::not_found());
  return {};
}

Result<void> delete_unused_session_group_sets(Connection& conn, std::int64_t session_id) {
  // Compares the stored text itself. Once mark_group_set_used has written a round, the text is no
  // longer '{}' and the arrangement outlives this call.
  HW_CHECK(conn.execute("DELETE FROM course_group_sets WHERE session_id = ?1 AND used_json = '{}'", session_id));
  return {};
}

// Takes groups [[12,15],[13,14]] and members linked to 15, none, 13, 12, none. The links give
// [[3,0],[2]]; member 1 then joins the smaller second group, and member 4 meets two groups of
// equal size and joins the first. The result is [[3,0,4],[2,1]].
std::vector<std::vector<std::size_t>> assign_round(const Round& groups,
                                                   const std::vector<std::optional<std::int64_t>>& members) {
  std::unordered_map<std::int64_t, std::size_t> position;
  for (std::size_t i = 0; i < members.size(); ++i) {
    // An earlier member with the same participant is not found through its link and is placed
    // among the rest below.
    if (members[i]) position[*members[i]] = i;  // the later member wins
  }
  std::vector<std::vector<std::size_t>> out;
  std::vector<bool> placed(members.size(), false);
  for (const auto& group : groups) {
    auto& g = out.emplace_back();
    for (auto id : group) {
      // Stored participants who are not among the members are skipped, which can leave a group
      // small or empty, and such groups are filled first.
      if (auto it = position.find(id); it != position.end()) {
        g.push_back(it->second);
        placed[it->second] = true;
      }
    }
  }
  // The filling below indexes out[smallest] and needs at least one group.
  if (out.empty()) return out;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (placed[i]) continue;
    std::size_t smallest = 0;
    // The strict comparison keeps the first of equally small groups, and sizes are compared afresh
    // for each member, so the groups grow evenly.
    for (std::size_t g = 1; g < out.size(); ++g) {
      if (out[g].size() < out[smallest].size()) smallest = g;
    }
    out[smallest].push_back(i);
  }
  return out;
}

}  // namespace hw::store::group_sets

namespace hw::store {

using namespace group_sets;

Result<std::vector<GroupSetRow>> course_group_sets(Store& store, std::int64_t course_id) {
  return store.with_lock([&](Connection& c) { return list_group_sets(c, course_id); });
}

Result<std::int64_t> course_group_set_insert(Store& store, std::int64_t course_id,
                                             std::optional<std::int64_t> session_id, const Rounds& rounds) {
  return store.with_lock([&](Connection& c) { return save_group_set(c, course_id, session_id, rounds); });
}

Result<void> course_group_set_rename(Store& store, std::int64_t id, const std::string& name) {
  return store.with_lock([&](Connection& c) { return rename_group_set(c, id, name); });
}

Result<void> course_group_set_delete(Store& store, std::int64_t id) {
  return store.with_lock([&](Connection& c) { return delete_group_set(c, id); });
}

Result<void> course_group_set_mark_used(Store& store, std::int64_t id, std::uint32_t round) {
  return store.with_lock([&](Connection& c) { return mark_group_set_used(c, id, round); });
}

Result<LoadedGroupSet> course_group_set_rounds(Store& store, std::int64_t id) {
  return store.with_lock([&](Connection& c) { return load_group_set(c, id); });
}

DbResult<std::set<std::pair<std::size_t, std::size_t>>> course_group_history(
    Store& store, std::optional<std::int64_t> course_id, std::int64_t session_id,
    std::span<const std::string> member_client_ids) {
  return store.with_lock(
      [&](Connection& c) { return former_group_pairs(c, course_id, session_id, member_client_ids); });
}

Result<void> delete_unused_session_group_sets(Store& store, std::int64_t session_id) {
  // The data-area function has the same name and differs by its first parameter; the qualifier
  // names it explicitly.
  return store.with_lock([&](Connection& c) { return group_sets::delete_unused_session_group_sets(c, session_id); });
}

}  // namespace hw::store
