// Whether `main` already has a row of `zweit`: an exact search over the compared columns,
// and a looser one that pairs sample rows one to one with `main`'s own sample rows.
#include <array>
#include <sqlite3.h>

#include "store/zusammenfuehren/zusammenfuehren.hpp"
#include "util/decimal.hpp"

namespace hw::store::zusammenfuehren {

Zelle read_cell(const Statement& st, int col) {
  Zelle z;
  z.art = st.type(col);
  switch (z.art) {
    case ColumnType::integer: z.i = st.int64(col); break;
    case ColumnType::real: z.r = st.real(col); break;
    case ColumnType::text: z.s = std::string(st.text_view(col)); break;
    case ColumnType::blob: {
      const auto b = st.blob_view(col);
      z.s.assign(reinterpret_cast<const char*>(b.data()), b.size());
      break;
    }
    case ColumnType::null: break;
  }
  return z;
}

void bind_cell(Statement& st, int index, const Zelle& z) {
  switch (z.art) {
    case ColumnType::integer: st.bind(index, z.i); break;
    case ColumnType::real: st.bind(index, z.r); break;
    case ColumnType::text: st.bind(index, std::string_view(z.s)); break;
    case ColumnType::blob: st.bind(index, Blob(std::string_view(z.s))); break;
    case ColumnType::null: st.bind(index, nullptr); break;
  }
}

bool volatile_column(std::string_view name) {
  static constexpr std::array<std::string_view, 15> kNames = {
      "uid",         "skipped",      "archived",     "ended_at",     "sort_order",
      "updated_at",  "next_node_id", "next_item_id", "suspended_at", "suspend_json",
      "opened_at",   "closed_at",    "revealed_at",  "picked_count", "used_json"};
  for (auto n : kNames) {
    if (n == name) return true;
  }
  return false;
}

Mask sample_compare_mask(const Mask& mask, const std::vector<std::string>& spalten) {
  Mask out = mask;
  for (std::size_t i = 0; i < out.size() && i < spalten.size(); ++i) {
    if (out[i] && volatile_column(spalten[i])) out[i] = 0;
  }
  return out;
}

Statement* MatchCache::get(const Connection& conn, const TabellenAufbau& t, std::int64_t bound, const Mask& mask,
                           bool all) {
  auto key = std::make_pair(std::string(mask.begin(), mask.end()), all);
  auto it = st_.find(key);
  if (it == st_.end()) {
    std::string sql = "SELECT id FROM main.\"" + t.name + "\" WHERE id <= " + util::decimal(bound);
    for (std::size_t i = 0; i < mask.size(); ++i) {
      if (mask[i]) sql += " AND \"" + t.spalten[i] + "\" IS ?";
    }
    sql += " ORDER BY id";
    if (!all) sql += " LIMIT 1";
    auto st = conn.prepare(sql);
    it = st_.emplace(std::move(key), st ? std::optional<Statement>(std::move(*st)) : std::nullopt).first;
  }
  return it->second ? &*it->second : nullptr;
}

std::vector<std::int64_t> matching_rows(const Connection& conn, MatchCache& cache, const TabellenAufbau& t,
                                        std::int64_t bound, const std::vector<Zelle>& values, const Mask& mask,
                                        bool all) {
  std::vector<std::int64_t> out;
  Statement* st = cache.get(conn, t, bound, mask, all);
  if (!st) return out;
  st->reset();
  st->clear_bindings();
  int k = 0;
  for (std::size_t i = 0; i < mask.size() && i < values.size(); ++i) {
    if (mask[i]) bind_cell(*st, ++k, values[i]);
  }
  for (;;) {
    auto has = st->step();
    if (!has) return {};
    if (!*has) break;
    auto id = st->read<std::int64_t>(0);
    if (!id) return {};
    out.push_back(*id);
  }
  st->reset();
  return out;
}

namespace {

std::int64_t bound_of(const Suche& s) {
  auto it = s.size_before.find(s.table.name);
  return it == s.size_before.end() ? 0 : it->second;
}

// False when a compared reference names a row this merge inserted: the rows `main` had
// before could only name rows that existed then, so no search can find one.
bool may_match(const Suche& s, const Mask& mask) {
  for (std::size_t i = 0; i < mask.size() && i < s.values.size(); ++i) {
    if (!mask[i] || !s.values[i].is_int()) continue;
    const std::string* parent = s.table.parent_of(s.table.spalten[i]);
    if (!parent) continue;
    if (auto it = s.size_before.find(*parent); it != s.size_before.end() && s.values[i].i > it->second) return false;
  }
  return true;
}

std::optional<std::int64_t> search(const Connection& conn, MatchCache& cache, const Suche& s, const Mask& mask) {
  // The sample search leaves the columns of use out, so it is asked on its own terms.
  if (s.sample_row && may_match(s, sample_compare_mask(mask, s.table.spalten))) {
    if (auto m = match_sample_row(conn, cache, s, mask)) return m;
  }
  if (!may_match(s, mask)) return std::nullopt;
  auto plain = matching_rows(conn, cache, s.table, bound_of(s), s.values, mask, false);
  if (!plain.empty()) return plain.front();
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> match_sample_row(const Connection& conn, MatchCache& cache, const Suche& s,
                                             const Mask& mask) {
  if (!s.sample_row || !s.main_samples || s.main_samples->empty()) return std::nullopt;
  const auto candidates =
      matching_rows(conn, cache, s.table, bound_of(s), s.values, sample_compare_mask(mask, s.table.spalten), true);
  std::vector<std::int64_t> left;
  for (auto id : candidates) {
    if (s.main_samples->contains(id) && !s.claimed.contains(id)) left.push_back(id);
  }
  if (left.empty()) return std::nullopt;
  if (s.old_id && s.sample_offset) {
    const std::int64_t want = *s.old_id + *s.sample_offset;
    for (auto id : left) {
      if (id == want) return id;
    }
  }
  return left.front();
}

std::optional<std::int64_t> find_existing_row(const Connection& conn, MatchCache& cache, const Suche& s) {
  if (auto m = search(conn, cache, s, s.mask)) return m;
  // A reference to a question or scenario this merge inserted can never match: try
  // again without it. The same holds for the copy an earlier merge inserted of it, or
  // merging the file again would bring its users once more.
  Mask second = s.mask;
  bool cleared = false;
  for (std::size_t i = 0; i < second.size() && i < s.values.size(); ++i) {
    if (!second[i] || !s.values[i].is_int()) continue;
    const std::string* parent = s.table.parent_of(s.table.spalten[i]);
    if (!parent || (*parent != "questions" && *parent != "scenarios")) continue;
    auto it = s.size_before.find(*parent);
    const bool inserted = it != s.size_before.end() && s.values[i].i > it->second;
    bool copy = false;
    if (s.uid_copies) {
      auto c = s.uid_copies->find(*parent);
      copy = c != s.uid_copies->end() && c->second.contains(s.values[i].i);
    }
    if (!inserted && !copy) continue;
    second[i] = 0;
    cleared = true;
  }
  if (!cleared) return std::nullopt;
  return search(conn, cache, s, second);
}

}  // namespace hw::store::zusammenfuehren
