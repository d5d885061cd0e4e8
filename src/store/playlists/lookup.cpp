// Playlist lookups for live sessions and printing, and the repair of open time logs.
#include <algorithm>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "json/lenient.hpp"
#include "question/sprachfassungen.hpp"
#include "store/core/rows.hpp"
#include "store/playlists/detail.hpp"
#include "store/playlists/playlists.hpp"
#include "text/text.hpp"

namespace hw::store::playlists {

namespace {

// Without a language, or with an empty one, the base text comes back and the JSON is never parsed.
// Otherwise variants that fail to parse are handed to pick_text as null, so one damaged i18n_json
// does not fail the whole lookup.
std::string pick(std::optional<std::string_view> lang, std::string_view base, std::string_view i18n_json,
                 std::string_view field) {
  if (!lang || lang->empty()) return std::string(base);
  return sprachfassungen::pick_text(*lang, base, hw::json::parse_lenient_or(i18n_json, nullptr), field);
}

}  // namespace

// Returns one row per item that sits directly in a playlist of kind "complex", in the order of
// item_ids. Unknown ids and items elsewhere are skipped, so the result can be shorter than the
// input and must be matched by item_id, not by position. Two items of the same block each get
// their own row with the same texts.
Result<std::vector<PlaylistUnitText>> unit_texts_in(Connection& conn, std::span<const std::int64_t> item_ids,
                                                    std::optional<std::string_view> lang) {
  std::vector<PlaylistUnitText> out;
  for (std::int64_t item : item_ids) {
    HW_TRY(block, conn.query<std::int64_t, std::string, std::string, std::string>(
                         "SELECT p.id, p.kind, p.name, p.i18n_json FROM playlist_items i\n"
                         "  JOIN playlists p ON p.id = i.playlist_id WHERE i.id = ?1",
                         item));
    if (block.empty()) continue;
    auto& [block_id, kind, name, i18n] = block.front();
    if (kind != "complex") continue;

    PlaylistUnitText row;
    row.item_id = item;
    row.complex_id = block_id;
    row.title = pick(lang, name, i18n, "name");

    std::vector<std::string> pieces;
    std::optional<std::int64_t> scenario;
    std::optional<std::int64_t> at = block_id;
    std::unordered_set<std::int64_t> seen;  // a damaged parent loop ends where it comes round
    // Climbs from the block to its root, collecting each preamble that is not blank. A parent id
    // without a row fails the whole call with not_found, not just this item.
    while (at && seen.insert(*at).second) {
      HW_TRY(st, conn.prepare_cached("SELECT preamble_md, scenario_id, parent_id, i18n_json FROM playlists WHERE id = ?1"));
      st.bind(1, *at);
      HW_TRY(has, st.step());
      if (!has) return fail(AppError::not_found());
      Row r(st);
      auto preamble = r.ot(0);
      auto scn = r.oi(1);
      auto parent = r.oi(2);
      auto vars = r.t(3);
      if (!r.ok()) return fail(r.error());
      std::string text = pick(lang, preamble.value_or(""), vars, "preamble_md");
      if (!text::is_blank(text)) pieces.push_back(std::move(text));
      // The nearest scenario wins: one set on the block hides one set on any ancestor.
      if (!scenario && scn) scenario = scn;
      at = parent;
    }
    // The scenario body is pushed last so that the reversal below puts it first. With block
    // preamble C, parent preamble A and scenario S, pieces is C, A, S and the joined text reads S,
    // A, C with blank lines between. A scenario that is gone or has no body just adds nothing.
    if (scenario) {
      HW_TRY(scn, conn.query<std::optional<std::string>, std::string>(
                         "SELECT body_md, i18n_json FROM scenarios WHERE id = ?1", *scenario));
      if (!scn.empty() && std::get<0>(scn.front())) {
        std::string text = pick(lang, *std::get<0>(scn.front()), std::get<1>(scn.front()), "body_md");
        if (!text::is_blank(text)) pieces.push_back(std::move(text));
      }
    }
    std::reverse(pieces.begin(), pieces.end());  // collected upwards, joined root first
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      if (k > 0) row.preamble_md += "\n\n";
      row.preamble_md += pieces[k];
    }
    out.push_back(std::move(row));
  }
  return out;
}

// Builds the base texts first, then runs the whole lookup again for each language found anywhere
// in playlists or scenarios, so the cost grows with the number of languages in the store, not with
// those the items use.
Result<std::vector<PlaylistUnitText>> unit_texts(Connection& conn, std::span<const std::int64_t> item_ids) {
  HW_TRY(base, unit_texts_in(conn, item_ids, std::nullopt));
  // Variants that are not JSON count as none here too, instead of failing the whole list.
  HW_TRY(langs, conn.query_column<std::string>(
                       "SELECT DISTINCT j.key FROM playlists p, json_each(p.i18n_json) j\n"
                       " WHERE json_valid(p.i18n_json)\n"
                       "UNION\n"
                       "SELECT DISTINCT j.key FROM scenarios s, json_each(s.i18n_json) j\n"
                       " WHERE json_valid(s.i18n_json)"));
  for (const auto& lang : langs) {
    HW_TRY(variant, unit_texts_in(conn, item_ids, lang));
    // Pairing by index works because unit_texts_in chooses rows by item and kind, never by
    // language, so both lists hold the same items in the same order.
    for (std::size_t k = 0; k < base.size() && k < variant.size(); ++k) {
      UnitTextVariant v;
      // Only texts that differ from the base are kept. A language that translates the title alone
      // gets an entry with no preamble_md, and one that changes neither gets no entry.
      if (variant[k].title != base[k].title) v.title = variant[k].title;
      if (variant[k].preamble_md != base[k].preamble_md) v.preamble_md = variant[k].preamble_md;
      if (v.title || v.preamble_md) base[k].i18n[lang] = std::move(v);
    }
  }
  return base;
}

// Path, root and time for one node. The path and root come from climbing the parents; the time
// covers entries logged on this node itself, not on its children.
Result<PlaylistNodeInfo> node_info(Connection& conn, std::int64_t id, std::optional<std::string_view> lang) {
  HW_CHECK(require_node(conn, id));
  std::vector<std::string> names;
  PlaylistNodeInfo info;
  std::optional<std::int64_t> at = id;
  std::unordered_set<std::int64_t> seen;  // a damaged parent loop ends where it comes round
  while (at && seen.insert(*at).second) {
    HW_TRY(st, conn.prepare_cached("SELECT name, parent_id, i18n_json FROM playlists WHERE id = ?1"));
    st.bind(1, *at);
    HW_TRY(has, st.step());
    if (!has) return fail(AppError::not_found());
    Row r(st);
    auto name = r.t(0);
    auto parent = r.oi(1);
    auto vars = r.t(2);
    if (!r.ok()) return fail(r.error());
    names.push_back(pick(lang, name, vars, "name"));
    // Overwritten at every step, so the topmost node reached is what remains.
    info.root_id = *at;
    at = parent;
  }
  // Collected from the node upwards, shown from the root down.
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (it != names.rbegin()) info.path += " \u203A ";
    info.path += *it;
  }
  // julianday differences are in days, hence the factor 86400: a quarter of a day gives 21600
  // seconds. An entry still open counts up to the present moment, so repeated calls can return
  // growing values. No entries give 0.0.
  HW_TRY(secs, conn.query_value<double>(
                      "SELECT COALESCE(SUM((julianday(COALESCE(ended_at, datetime('now'))) - julianday(started_at))"
                      " * 86400.0), 0.0) FROM playlist_time_log WHERE playlist_id = ?1",
                      id));
  info.time_s = secs.value_or(0.0);
  return info;
}

Result<PlaylistPrintData> print_data(Connection& conn, std::int64_t id, std::optional<std::string_view> lang) {
  HW_TRY(info, node_info(conn, id, lang));
  HW_TRY(tree, load_tree(conn, id));
  PlaylistPrintData out;
  out.path = std::move(info.path);
  out.nodes = std::move(tree.nodes);
  // The prefix supplies the sub table that the join relies on, and the statement text is built
  // once and reused. Rows are grouped by playlist id, which need not follow the tree order, so a
  // consumer places questions by node_id. The item id breaks ties in sort_order and keeps the
  // output stable.
  static const std::string sql = std::string(detail::kSubCte) +
                                 "SELECT i.playlist_id, q.title, q.qtype, q.body_md, q.options_json, q.solution_md,\n"
                                 "       i.sort_order, i.question_id, q.i18n_json\n"
                                 "  FROM playlist_items i\n"
                                 "  JOIN sub ON sub.id = i.playlist_id\n"
                                 "  JOIN questions q ON q.id = i.question_id\n"
                                 " ORDER BY i.playlist_id, i.sort_order, i.id";
  HW_TRY(st, conn.prepare_cached(sql));
  st.bind(1, id);
  HW_CHECK(each_row(st, [&](Row& r) {
    PlaylistPrintQuestion q;
    q.node_id = r.i(0);
    auto title = r.t(1);
    q.qtype = r.t(2);
    auto body = r.t(3);
    auto options = r.t(4);
    auto solution = r.t(5);
    q.sort_order = r.i(6);
    q.question_id = r.i(7);
    auto i18n = r.t(8);
    // Title, body, solution and options are localized in one call and then moved out together.
    auto loc = sprachfassungen::localize_content_json(lang, title, body, solution, options, i18n);
    q.title = std::move(loc.title);
    q.body_md = std::move(loc.body_md);
    q.options_json = std::move(loc.options_json);
    q.solution_md = std::move(loc.solution_md);
    out.questions.push_back(std::move(q));
  }));
  return out;
}

// Gives every open entry an end taken from the last recorded activity of its session: the latest
// answer, question time or session end. With a last answer at 10:12, a last reveal at 10:10 and no
// session end, the entry ends at 10:12. MAX skips nulls, and if nothing was recorded the entry
// ends at its own start and counts zero seconds.
Result<void> repair_time_log(Connection& conn) {
  HW_CHECK(conn.execute(
      "UPDATE playlist_time_log\n"
      "   SET ended_at = COALESCE((SELECT MAX(x.t) FROM (\n"
      "         SELECT MAX(COALESCE(a.updated_at, a.submitted_at)) AS t\n"
      "           FROM answers a JOIN session_questions sq ON sq.id = a.session_question_id\n"
      "          WHERE sq.session_id = playlist_time_log.session_id\n"
      "         UNION ALL\n"
      "         SELECT MAX(COALESCE(sq.revealed_at, sq.closed_at, sq.opened_at))\n"
      "           FROM session_questions sq WHERE sq.session_id = playlist_time_log.session_id\n"
      "         UNION ALL\n"
      "         SELECT s.ended_at FROM sessions s WHERE s.id = playlist_time_log.session_id) x),\n"
      "       started_at)\n"
      " WHERE ended_at IS NULL"));
  return {};
}

}  // namespace hw::store::playlists
