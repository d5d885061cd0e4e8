// The file import without the store lock for its length. Reading, checking, numbering,
// the German variants and the search texts take seconds on a large file; done on the
// store's connection they held every other command for all of it. They run instead on
// a database file of the import's own beside the store's (the stage: a fresh file of the
// same schema, one connection, nothing else reads it), and what they made is copied into
// the store in one transaction under the lock, set by set.
//
// Why the store stays right:
//  - Nothing of the import is in the store before that one commit: other commands never
//    see half an import, and a kill at any moment leaves it whole or absent (the stage is
//    a temporary file that the next start removes).
//  - The copy runs on the store's own connection under with_lock, like any other write:
//    the deletion journal, the trash's bookkeeping, the data folder's commit hook and every
//    cache that watches the connection's changes see it as they see any write, and no
//    other command's write is inside its transaction.
//  - Ids, places and uids are decided at the copy from the store as it is then: new ids
//    above each table's highest ever handed out, the places of the target's questions and
//    scenarios and of the new top-level topics, playlists and courses after whatever other
//    commands added meanwhile, and a uid the store took meanwhile left for a fresh one.
//    Inside the stage everything refers to stage ids only, so one offset per table
//    carries every reference over.
//  - With a target topic the stage holds a stand-in for it; the copy puts the target's id
//    where the stand-in's stood and refuses an import whose target was removed meanwhile.
// What the copy still costs the others is the SQLite work of its rows (their table, five
// indexes, the search index) and their commit; the copy is kept to that: the pages stay in
// a larger cache until the commit instead of being written out and read back, and the
// log the commit leaves is copied into the database after the lock is given back (see
// checkpoint_outside). The copy goes in pieces inside its one transaction, so the page's
// progress moves and a stop is heard while it runs.
// A baton package looks up rows of the store by uid while it is applied, so it is applied
// on the store's connection as before; so are small files (a stage's fresh file and the
// copy cost more than the import holds the store) and an import into a store without a
// file.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <map>
#include <string>
#include <system_error>

#include "i18n.hpp"
#include "store/core/ids.hpp"
#include "store/core/indexes.hpp"
#include "store/core/sqlite.hpp"
#include "store/core/store.hpp"
#include "store/questions/questions.hpp"
#include "store/transfer/transfer.hpp"
#include "util/decimal.hpp"
#include "util/files.hpp"
#include "util/fortschritt.hpp"

namespace hw::store {

namespace fs = std::filesystem;
namespace t = transfer;

namespace {

constexpr std::string_view kStage = "hw_import_stage";
constexpr std::string_view kTexts = "hw_import_texts";

// The tables an import writes, in the order they are copied (every row after those it
// refers to), with the table each id column refers to.
struct Copied {
  std::string_view table;
  std::vector<std::pair<std::string_view, std::string_view>> refs;  // column, table
};
const std::vector<Copied>& copied_tables() {
  static const std::vector<Copied> tables = {
      {"topics", {{"parent_id", "topics"}}},
      {"scenarios", {{"topic_id", "topics"}}},
      {"questions", {{"topic_id", "topics"}, {"scenario_id", "scenarios"}}},
      {"courses", {}},
      {"participants", {{"course_id", "courses"}}},
      {"playlists",
       {{"parent_id", "playlists"},
        {"course_id", "courses"},
        {"topic_id", "topics"},
        {"scenario_id", "scenarios"},
        {"next_node_id", "playlists"},
        {"next_item_id", "playlist_items"}}},
      {"playlist_items", {{"playlist_id", "playlists"}, {"question_id", "questions"}}},
  };
  return tables;
}

bool is_copied(std::string_view table) {
  for (const auto& c : copied_tables())
    if (c.table == table) return true;
  return false;
}

// Row counts of the stage's own tables (the search index and the id marks are derived).
Result<std::map<std::string, std::int64_t>> row_counts(const Connection& conn) {
  HW_TRY(tables, conn.query_column<std::string>(
                     "SELECT name FROM main.sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
                     "AND name NOT LIKE 'questions\\_fts%' ESCAPE '\\' AND name <> 'hw_ids'"));
  std::map<std::string, std::int64_t> out;
  for (const auto& name : tables) {
    HW_TRY(n, conn.query_value<std::int64_t>("SELECT count(*) FROM main." + quote_identifier(name)));
    out.emplace(name, n.value_or(0));
  }
  return out;
}

std::string like_escaped(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '_' || c == '%' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

AppError internal(std::string_view what) {
  return invalid_tr("Interner Fehler", "Internal error", what);
}

// Rows copied per statement: the progress is reported and a stop asked between pieces.
constexpr std::int64_t kPiece = 10'000;

// Copies the log into the database on a connection of its own, outside the store's lock:
// a passive checkpoint neither takes the write lock nor waits, so the store's readers and
// writers go on meanwhile, and a commit of theirs that would start one of its own finds
// this one running and leaves it. What it cannot copy now (a reader still on an older
// snapshot) the next automatic checkpoint copies, as before; the commit had synced the
// log, so nothing waits on this for being kept.
void checkpoint_outside(const fs::path& db) {
  auto c = Connection::open(db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (c) (void)c->exec("PRAGMA wal_checkpoint(PASSIVE)");
}

// Runs `sql` (ending in a condition on s.id) for the stage ids of `table` in pieces of
// kPiece, reporting `done` of `total` rows between them; a stop asked meanwhile fails it.
[[maybe_unused]] Result<void> in_pieces(const Connection& conn, const std::string& table, const std::string& sql, std::uint64_t& done,
                       std::uint64_t total) {
  const std::string from_table = " FROM " + std::string(kStage) + "." + table;
  HW_TRY(low, conn.query_value<std::int64_t>("SELECT id" + from_table + " ORDER BY id LIMIT 1"));
  HW_TRY(high, conn.query_value<std::int64_t>("SELECT id" + from_table + " ORDER BY id DESC LIMIT 1"));
  if (!low || !high) return {};  // an empty table
  const std::int64_t first = *low, last = *high;
  for (std::int64_t from = first; from <= last; from += kPiece) {
    HW_TRY(st, conn.prepare(sql + " s.id BETWEEN ?1 AND ?2 ORDER BY s.id"));
    st.bind(1, from).bind(2, std::min(last, from + kPiece - 1));
    HW_CHECK(st.run());
    done += static_cast<std::uint64_t>(sqlite3_changes64(conn.get()));
    if (!util::fortschritt::step(done, total)) return fail(util::fortschritt::cancelled());
  }
  return {};
}

// The stage file and SQLite's files beside it go on every way out.
struct StageFile {
  fs::path path;
  ~StageFile() {
    std::error_code ec;
    for (const char* beside : {"", "-wal", "-shm", "-journal"}) {
      fs::path f = path;
      f += beside;
      fs::remove(f, ec);
    }
  }
};

// The stage as an SQLite URI that opens it read-only.
std::string read_only_uri(const fs::path& p) {
  std::string out = "file:";
  for (unsigned char c : p.native()) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
        c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out + "?mode=ro";
}

// What the stage made, for the copy.
struct Staged {
  t::TransferImportResult result;
  std::optional<std::int64_t> stand_in;  // the target's stand-in topic in the stage
};

Result<Staged> apply_on_stage(const fs::path& file, std::optional<std::int64_t> target, const StagedApply& apply) {
  auto opened = Store::open(file);
  if (!opened) return fail(AppError::db(std::move(opened.error())));
  Store& stage = **opened;
  return stage.with_lock([&](Connection& c) -> Result<Staged> {
    // The stage is thrown away on any failure: it needs neither a synced disk nor a
    // journal file beside it.
    HW_CHECK(c.exec("PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF"));
    HW_TRY(before, row_counts(c));
    for (const auto& copied : copied_tables())
      if (before[std::string(copied.table)] != 0) return fail(internal("stage not empty"));
    Staged out;
    if (target) {
      HW_TRY(id, questions::insert_topic_at(c, std::nullopt, "stand-in", 0));
      out.stand_in = id;
    }
    HW_TRY(result, apply(c, out.stand_in, t::FileSteps{}));
    out.result = result;
    HW_TRY(after, row_counts(c));
    for (const auto& [table, n] : after) {
      if (!is_copied(table) && n != before[table]) return fail(internal("import wrote " + table));
    }
    // The search index's texts of the new questions, computed here: the copy only inserts
    // them.
    const std::string_view index_sql = question_search_index_after_sql();
    HW_CHECK(c.exec("CREATE TABLE " + std::string(kTexts) + " (id INTEGER PRIMARY KEY, title, body_md, tags)"));
    HW_TRY(texts, c.prepare("INSERT INTO " + std::string(kTexts) + " (id, title, body_md, tags) " +
                            std::string(index_sql.substr(index_sql.find("SELECT")))));
    texts.bind(1, std::int64_t{0});
    HW_CHECK(texts.run());
    return out;
  });
}

struct Offsets {
  std::map<std::string_view, std::int64_t> id;
};

// SELECT list for one table: every column of the stage's table, its ids moved into the
// store's ranges, its uid kept where the store does not hold it, its place moved behind
// the store's rows where it shares a parent with them.
Result<std::string> select_list(const Connection& conn, const Copied& copied, const Offsets& o,
                                const std::map<std::string_view, std::string>& places, std::optional<std::int64_t> stand_in,
                                std::optional<std::int64_t> target, std::string& columns) {
  HW_TRY(names, conn.query_column<std::string>("SELECT name FROM pragma_table_info(?1, ?2) ORDER BY cid",
                                               copied.table, kStage));
  std::string select;
  const std::string table(copied.table);
  for (const auto& name : names) {
    const std::string col = "s." + quote_identifier(name);
    std::string expr;
    auto shifted = [&](std::string_view to) {
      const std::string by = util::decimal(o.id.at(to));
      if (to == "topics" && stand_in)
        return "CASE " + col + " WHEN " + util::decimal(*stand_in) + " THEN " + util::decimal(*target) + " ELSE " + col +
               " + " + by + " END";
      return col + " + " + by;
    };
    if (name == "id") {
      expr = col + " + " + util::decimal(o.id.at(copied.table));
    } else if (name == "uid") {
      // What the table's trigger gives a row without one.
      expr = "CASE WHEN " + col + " IS NULL OR EXISTS (SELECT 1 FROM main." + table + " m WHERE m.uid = " + col +
             ") THEN lower(hex(randomblob(16))) ELSE " + col + " END";
    } else if (name == "sort_order" && places.contains(copied.table)) {
      expr = col + " + " + places.at(copied.table);
    } else {
      for (const auto& [ref_col, ref_table] : copied.refs)
        if (ref_col == name) expr = shifted(ref_table);
      if (expr.empty()) expr = col;
    }
    if (!select.empty()) {
      select += ", ";
      columns += ", ";
    }
    select += expr;
    columns += quote_identifier(name);
  }
  return select;
}


// PROTOTYPE: the copy in pieces, each its own transaction under the lock.
Result<t::TransferImportResult> copy_in_pieces(Store& store, const Staged& staged, std::optional<std::int64_t> target,
                                               const t::FileSteps& files, const std::string& db_file) {
  std::optional<LargerCache> held_cache;
  std::optional<CheckpointLater> held_checkpoint;
  const bool hold = std::getenv("HW_HOLD_CACHE") != nullptr;
  int since_checkpoint = 0;
  (void)files;
  const std::string stage(kStage);
  Offsets o;
  std::map<std::string_view, std::string> places;
  std::vector<std::pair<std::string, std::string>> statements;  // table, sql
  std::uint64_t total = 0, done = 0;
  auto t0 = std::chrono::steady_clock::now();
  HW_CHECK(store.with_lock([&](Connection& conn) -> Result<void> {
    for (const auto& copied : copied_tables()) {
      HW_TRY(n, conn.query_value<std::int64_t>("SELECT count(*) FROM " + stage + "." + std::string(copied.table)));
      total += static_cast<std::uint64_t>(n.value_or(0));
    }
    if (hold) {
      held_cache.emplace(conn, static_cast<std::int64_t>(total));
      held_checkpoint.emplace(conn, 0);
    }
    HW_TRY(tx, Transaction::begin(conn));
    for (std::string_view table : {"topics", "scenarios", "questions", "playlists", "courses", "participants"}) {
      HW_TRY(top, highest_id(conn, table));
      o.id[table] = top;
    }
    HW_TRY(items, conn.query_value<std::int64_t>("SELECT coalesce(max(id), 0) FROM main.playlist_items"));
    o.id["playlist_items"] = items.value_or(0);
    HW_TRY(fresh, conn.query_value<std::int64_t>("SELECT count(*) FROM " + stage + ".topics WHERE parent_id IS ?1",
                                                 staged.stand_in));
    HW_CHECK(questions::make_room_for_topics(conn, target, fresh.value_or(0)));
    HW_TRY(top_playlist, conn.query_value<std::int64_t>(
                             "SELECT coalesce(min(sort_order) - 1, 0) FROM main.playlists WHERE parent_id IS NULL"));
    places["playlists"] = "CASE WHEN s.parent_id IS NULL THEN " + util::decimal(top_playlist.value_or(0)) + " ELSE 0 END";
    HW_TRY(top_course, conn.query_value<std::int64_t>("SELECT coalesce(min(sort_order), 0) FROM main.courses"));
    places["courses"] = util::decimal(top_course.value_or(0));
    for (const auto& copied : copied_tables()) {
      std::string columns;
      HW_TRY(select, select_list(conn, copied, o, places, staged.stand_in, target, columns));
      statements.emplace_back(std::string(copied.table), "INSERT INTO main." + std::string(copied.table) + " (" + columns +
                                                             ") SELECT " + select + " FROM " + stage + "." +
                                                             std::string(copied.table) + " s WHERE");
    }
    statements.emplace_back(std::string(kTexts), "INSERT INTO main.questions_fts (rowid, title, body_md, tags) SELECT s.id + " +
                                                     util::decimal(o.id.at("questions")) + ", s.title, s.body_md, s.tags FROM " +
                                                     stage + "." + std::string(kTexts) + " s WHERE");
    return as_result(tx.commit());
  }));
  double longest = 0;
  const std::int64_t piece = std::getenv("HW_PIECE") ? std::atoll(std::getenv("HW_PIECE")) : kPiece;
  const bool keep_triggers = std::getenv("HW_KEEP_TRIGGERS") != nullptr;
  for (const auto& [table, sql] : statements) {
    if (keep_triggers && table == kTexts) continue;
    std::int64_t first = 0, last = -1;
    HW_CHECK(store.with_lock([&](Connection& conn) -> Result<void> {
      const std::string from_table = " FROM " + stage + "." + table;
      HW_TRY(low, conn.query_value<std::int64_t>("SELECT id" + from_table + " ORDER BY id LIMIT 1"));
      HW_TRY(high, conn.query_value<std::int64_t>("SELECT id" + from_table + " ORDER BY id DESC LIMIT 1"));
      if (low && high) first = *low, last = *high;
      return {};
    }));
    for (std::int64_t from = first; from <= last; from += piece) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (hold && ++since_checkpoint == 16) {
        since_checkpoint = 0;
        checkpoint_outside(db_file);
      }
      HW_CHECK(store.with_lock([&](Connection& conn) -> Result<void> {
        auto p0 = std::chrono::steady_clock::now();
        std::optional<LargerCache> cache;
        if (!hold) cache.emplace(conn, piece);
        HW_TRY(tx, Transaction::begin(conn));
        std::vector<questions::TriggersAside> aside;
        if (table != kTexts && !keep_triggers) {
          const std::string esc = like_escaped(table);
          for (const std::string& pattern : {"hw\\_ids\\_" + esc + "\\_%", esc + "\\_uid\\_neu"}) {
            HW_TRY(set, questions::set_triggers_aside(conn, table, pattern));
            aside.push_back(std::move(set));
          }
          if (table == "questions") {
            HW_TRY(si, questions::set_search_index_aside(conn));
            aside.push_back(std::move(si));
          }
        }
        HW_TRY(st, conn.prepare(sql + " s.id BETWEEN ?1 AND ?2 ORDER BY s.id"));
        st.bind(1, from).bind(2, std::min(last, from + piece - 1));
        HW_CHECK(st.run());
        done += static_cast<std::uint64_t>(sqlite3_changes64(conn.get()));
        for (const auto& set : aside) HW_CHECK(questions::put_triggers_back(conn, set));
        HW_CHECK(as_result(tx.commit()));
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - p0).count();
        longest = std::max(longest, ms);
        if (std::getenv("HW_PIECE_LOG")) fprintf(stderr, "piece %s %lld %.1f ms\n", table.c_str(), (long long)from, ms);
        return {};
      }));
      if (!util::fortschritt::step(done, total)) return fail(util::fortschritt::cancelled());
    }
  }
  if (std::getenv("HW_UNDO")) {
    double worst = 0;
    auto u0 = std::chrono::steady_clock::now();
    for (std::string_view table : {"playlist_items", "playlists", "participants", "courses", "questions", "scenarios", "topics"}) {
      std::int64_t lo = o.id.at(table) + 1, hi = 0;
      HW_CHECK(store.with_lock([&](Connection& conn) -> Result<void> {
        HW_TRY(h, conn.query_value<std::int64_t>("SELECT coalesce(max(id), 0) FROM main." + std::string(table)));
        hi = h.value_or(0);
        return {};
      }));
      for (std::int64_t from = hi; from >= lo; from -= piece) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        HW_CHECK(store.with_lock([&](Connection& conn) -> Result<void> {
          auto p0 = std::chrono::steady_clock::now();
          HW_TRY(tx, Transaction::begin(conn));
          HW_TRY(st, conn.prepare("DELETE FROM main." + std::string(table) + " WHERE id BETWEEN ?1 AND ?2"));
          st.bind(1, std::max(lo, from - piece + 1)).bind(2, from);
          HW_CHECK(st.run());
          HW_CHECK(as_result(tx.commit()));
          worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - p0).count());
          return {};
        }));
      }
    }
    fprintf(stderr, "undo: longest piece %.1f ms, all %.0f ms\n", worst,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - u0).count());
  }
  (void)store.with_lock([&](Connection&) -> Result<void> {
    held_cache.reset();
    held_checkpoint.reset();
    return {};
  });
  fprintf(stderr, "pieces: longest %.1f ms, all %.0f ms\n", longest,
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  t::TransferImportResult result = staged.result;
  return result;
}

}  // namespace

Result<t::TransferImportResult> transfer_import_staged(Store& store, bool on_stage, std::optional<std::int64_t> target,
                                                       const StagedApply& apply, const t::FileSteps& files) {
  HW_TRY(db_file, store.with_lock([](Connection& c) -> Result<std::string> {
    const char* f = sqlite3_db_filename(c.get(), "main");
    return std::string(f != nullptr ? f : "");
  }));
  if (!on_stage || db_file.empty()) {
    return store.with_lock([&](Connection& c) -> Result<t::TransferImportResult> {
      return apply(c, target, files);
    });
  }
  // A stage a kill cut off is named in the record of temporary files, which the next
  // start clears.
  StageFile stage{util::temp_path_for(fs::path(db_file))};
  HW_TRY(staged, apply_on_stage(stage.path, target, apply));
  HW_CHECK(store.with_lock([&](Connection& c) -> Result<void> {
    HW_TRY(attach, c.prepare("ATTACH DATABASE ?1 AS " + std::string(kStage)));
    attach.bind(1, read_only_uri(stage.path));
    HW_CHECK(attach.run());
    return {};
  }));
  auto copied = copy_in_pieces(store, staged, target, files, db_file);
  (void)store.with_lock([&](Connection& c) -> Result<void> { return as_result(c.exec("DETACH DATABASE " + std::string(kStage))); });
  if (copied) checkpoint_outside(db_file);
  return copied;
}

}  // namespace hw::store
