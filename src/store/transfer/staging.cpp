// The file import without the store lock for its length. Reading, checking, numbering,
// the German variants and the search texts take seconds on a large file; done on the
// store's connection they held every other command for all of it. They run instead on
// a database file of the import's own beside the store's (the stage: a fresh file of the
// same schema, one connection, nothing else reads it), and what they made is copied into
// the store in pieces, each a short transaction of its own under the lock, which is
// handed to waiting commands between them (see FairLock).
//
// Why the store stays right:
//  - Before the first piece each table's id range is reserved (its id mark raised to the
//    range's end, so no other command's row takes an id inside it) and marked pending in
//    the store (store/core/pending.hpp). The publish, the last hold, deletes the mark in
//    the commit that makes the import whole. A failure or a stop deletes the pieces
//    again, in pieces; a kill leaves the mark, and the next open deletes what it marks
//    before anything reads.
//  - Each piece runs on the store's own connection under with_lock, like any other
//    write: the deletion journal, the trash's bookkeeping, the data folder's commit hook
//    and every cache that watches the connection's changes see it as they see any write.
//  - Ids, places and uids are decided before the first piece from the store as it is
//    then: new ids above each table's highest ever handed out, a uid the store holds left
//    for a fresh one. Places that other commands take meanwhile (the target's questions
//    and scenarios, the new top-level topics, playlists and courses) are put right at the
//    publish: the import's rows where a copy in one go would have put them, the rows made
//    meanwhile behind them. Inside the stage everything refers to stage ids only, so one
//    offset per table carries every reference over.
//  - With a target topic the stage holds a stand-in for it; the copy puts the target's id
//    where the stand-in's stood and refuses an import whose target was removed meanwhile.
// Each piece costs the others the SQLite work of its rows; pieces are sized to about
// kPieceMs each from the last one's time. The pages stay in a larger cache across the
// pieces instead of being written out and read back, and the log is copied into the
// database outside the lock every few pieces (see checkpoint_outside).
// A baton package looks up rows of the store by uid while it is applied, so it is applied
// on the store's connection as before; so are small files (a stage's fresh file and the
// copy cost more than the import holds the store) and an import into a store without a
// file.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <string>
#include <system_error>

#include "i18n.hpp"
#include "store/core/ids.hpp"
#include "store/core/indexes.hpp"
#include "store/core/pending.hpp"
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


// The pieces aim at this hold of the lock each; their rows follow from the last piece's.
constexpr double kPieceMs = 60;
constexpr std::int64_t kFirstPiece = 2'500, kFewestRows = 200, kMostRows = 50'000;

// Rows for the next piece after one of `rows` took `ms`.
std::int64_t next_piece(std::int64_t rows, double ms) {
  const double scaled = ms > 0 ? static_cast<double>(rows) * kPieceMs / ms : static_cast<double>(kMostRows);
  return std::clamp(static_cast<std::int64_t>(std::min(scaled, 2.0 * static_cast<double>(rows))), kFewestRows, kMostRows);
}

// What the copy decided before its first piece.
struct Plan {
  Offsets o;
  std::map<std::string_view, std::string> places;
  std::vector<std::pair<std::string, std::string>> statements;  // table, INSERT ... WHERE
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> stage_ids;  // table: lowest, highest
  std::int64_t fresh_topics = 0;  // the new topics under the target (or at the top)
  std::uint64_t total = 0;
};

// Reserves each table's id range above what the store has handed out, marks it pending
// and prepares the statements. One short hold.
Result<Plan> reserve(Connection& conn, const Staged& staged, std::optional<std::int64_t> target) {
  const std::string stage(kStage);
  Plan p;
  HW_CHECK(refuse_while_import_pending(conn));
  HW_TRY(tx, Transaction::begin(conn, "IMMEDIATE"));
  if (target) {
    HW_CHECK(require_row(conn, "topics", *target));
    HW_CHECK(conn.execute("INSERT INTO main." + std::string(kImportPendingTable) +
                              " (tbl, low, high, upto) VALUES (?1, ?2, ?2, ?2 - 1)",
                          kPendingTarget, *target));
  }
  for (const auto& copied : copied_tables()) {
    const std::string table(copied.table);
    HW_TRY(range, conn.query<std::int64_t, std::int64_t, std::int64_t>(
                      "SELECT coalesce(min(id), 0), coalesce(max(id), -1), count(*) FROM " + stage + "." + table));
    const auto [low, high, n] = range.front();
    p.stage_ids[table] = {low, high};
    p.total += static_cast<std::uint64_t>(n);
    HW_TRY(top, highest_id(conn, copied.table));
    p.o.id[copied.table] = top;
  }
  if (staged.stand_in) --p.total;  // stands in for the target, which is there
  HW_TRY(indexed, conn.query_value<std::int64_t>("SELECT count(*) FROM " + stage + "." + std::string(kTexts)));
  p.total += static_cast<std::uint64_t>(indexed.value_or(0));
  // Stage ids start at 1: the range is the store's top + 1 up to top + the stage's highest.
  auto mark = [&](std::string_view name, std::string_view ids_of) -> Result<void> {
    const std::int64_t top = p.o.id.at(ids_of);
    const std::int64_t span = std::max<std::int64_t>(p.stage_ids.at(std::string(ids_of)).second, 0);
    // A store whose ids reach the top of the range has no room for the import's.
    if (top >= std::numeric_limits<std::int64_t>::max() - span) return fail(internal("ids"));
    const std::int64_t high = top + span;
    HW_CHECK(conn.execute("INSERT INTO main." + std::string(kImportPendingTable) +
                              " (tbl, low, high, upto) VALUES (?1, ?2, ?3, ?4)",
                          name, top + 1, high, top));
    if (name != kPendingSearchIndex)
      HW_CHECK(conn.execute("UPDATE main.hw_ids SET top = max(top, ?2) WHERE tbl = ?1", name, high));
    return {};
  };
  for (const auto& copied : copied_tables()) HW_CHECK(mark(copied.table, copied.table));
  HW_CHECK(mark(kPendingSearchIndex, "questions"));
  HW_CHECK(guard_pending_rows(conn));

  HW_TRY(fresh, conn.query_value<std::int64_t>("SELECT count(*) FROM " + stage + ".topics WHERE parent_id IS ?1",
                                               staged.stand_in));
  p.fresh_topics = fresh.value_or(0);
  // Places whose parent the store shares start behind the store's rows as they are now;
  // the publish moves what other commands added meanwhile.
  auto under_stand_in = [&](const std::string& what) {
    return "CASE WHEN s.topic_id = " + util::decimal(*staged.stand_in) + " THEN " + what + " ELSE 0 END";
  };
  if (staged.stand_in) {
    HW_TRY(q, questions::next_question_sort_order(conn, *target));
    p.places["questions"] = under_stand_in(util::decimal(q));
    HW_TRY(sc, conn.query_value<std::int64_t>(
                   "SELECT coalesce(max(sort_order) + 1, 0) FROM main.scenarios WHERE topic_id = ?1", *target));
    p.places["scenarios"] = under_stand_in(util::decimal(sc.value_or(0)));
  }
  HW_TRY(top_playlist,
         conn.query_value<std::int64_t>("SELECT coalesce(min(sort_order) - 1, 0) FROM main.playlists WHERE parent_id IS NULL"));
  p.places["playlists"] = "CASE WHEN s.parent_id IS NULL THEN " + util::decimal(top_playlist.value_or(0)) + " ELSE 0 END";
  HW_TRY(top_course, conn.query_value<std::int64_t>("SELECT coalesce(min(sort_order), 0) FROM main.courses"));
  p.places["courses"] = util::decimal(top_course.value_or(0));
  for (const auto& copied : copied_tables()) {
    std::string columns;
    HW_TRY(select, select_list(conn, copied, p.o, p.places, staged.stand_in, target, columns));
    std::string sql = "INSERT INTO main." + std::string(copied.table) + " (" + columns + ") SELECT " + select + " FROM " +
                      stage + "." + std::string(copied.table) + " s WHERE";
    if (copied.table == "topics" && staged.stand_in) sql += " s.id <> " + util::decimal(*staged.stand_in) + " AND";
    p.statements.emplace_back(std::string(copied.table), std::move(sql));
  }
  p.stage_ids[std::string(kTexts)] = p.stage_ids.at("questions");
  p.statements.emplace_back(std::string(kTexts), "INSERT INTO main.questions_fts (rowid, title, body_md, tags) SELECT s.id + " +
                                                   util::decimal(p.o.id.at("questions")) +
                                                   ", s.title, s.body_md, s.tags FROM " + stage + "." +
                                                   std::string(kTexts) + " s WHERE");
  HW_CHECK(as_result(tx.commit()));
  return p;
}

// One piece: the stage rows from..to of `table` and how far the mark says the copy got.
Result<std::int64_t> copy_piece(Connection& conn, const Plan& p, const std::string& table, const std::string& sql,
                                std::int64_t from, std::int64_t to) {
  HW_TRY(tx, Transaction::begin(conn, "IMMEDIATE"));
  HW_CHECK(own_import_writes(conn, true));
  // The id marks' triggers act only on inserts that leave the id to SQLite, the uid
  // triggers only on rows without one, the search index gets its texts after the rows:
  // set aside, since each trigger doubled the copy.
  std::vector<questions::TriggersAside> aside;
  if (table != kTexts) {
    const std::string esc = like_escaped(table);
    for (const std::string& pattern : {"hw\\_ids\\_" + esc + "\\_%", esc + "\\_uid\\_neu"}) {
      HW_TRY(set, questions::set_triggers_aside(conn, table, pattern));
      aside.push_back(std::move(set));
    }
    if (table == "questions") {
      HW_TRY(search_index, questions::set_search_index_aside(conn));
      aside.push_back(std::move(search_index));
    }
  }
  HW_TRY(st, conn.prepare(sql + " s.id BETWEEN ?1 AND ?2 ORDER BY s.id"));
  st.bind(1, from).bind(2, to);
  HW_CHECK(st.run());
  const std::int64_t n = conn.changes();
  for (const auto& set : aside) HW_CHECK(questions::put_triggers_back(conn, set));
  const std::string mark = table == kTexts ? std::string(kPendingSearchIndex) : table;
  const std::string ids_of = table == kTexts ? std::string("questions") : table;
  HW_CHECK(conn.execute("UPDATE main." + std::string(kImportPendingTable) + " SET upto = ?2 WHERE tbl = ?1", mark,
                        to + p.o.id.at(ids_of)));
  HW_CHECK(own_import_writes(conn, false));
  HW_CHECK(as_result(tx.commit()));
  return n;
}

// The last hold: the places other commands took meanwhile move behind the import's,
// the mark goes, and the rows are the store's in this one commit (with the files).
Result<void> publish(Connection& conn, const Plan& p, std::optional<std::int64_t> target,
                     const t::FileSteps& files) {
  HW_TRY(tx, Transaction::begin(conn, "IMMEDIATE"));
  if (target) HW_CHECK(require_row(conn, "topics", *target));
  HW_CHECK(own_import_writes(conn, true));
  auto range = [&](std::string_view table) {
    const std::int64_t top = p.o.id.at(table);
    return std::pair{top + 1, top + std::max<std::int64_t>(p.stage_ids.at(std::string(table)).second, 0)};
  };
  // The new topics take the first places under their parent, before the topics there,
  // those made meanwhile too (whose making may have moved the new ones).
  {
    const auto [low, high] = range("topics");
    const std::string siblings = " FROM main.topics WHERE parent_id IS ?1 AND id ";
    HW_TRY(own, conn.query_value<std::int64_t>("SELECT min(sort_order)" + siblings + "BETWEEN ?2 AND ?3 HAVING count(*) > 0",
                                               target, low, high));
    if (own && *own != 0)
      HW_CHECK(conn.execute("UPDATE main.topics SET sort_order = sort_order - ?4 WHERE parent_id IS ?1 AND id BETWEEN ?2 AND ?3",
                            target, low, high, *own));
    HW_TRY(other, conn.query_value<std::int64_t>(
                      "SELECT min(sort_order)" + siblings + "NOT BETWEEN ?2 AND ?3 HAVING count(*) > 0", target, low, high));
    if (other && *other < p.fresh_topics)
      HW_CHECK(conn.execute(
          "UPDATE main.topics SET sort_order = sort_order + ?4 WHERE parent_id IS ?1 AND id NOT BETWEEN ?2 AND ?3", target,
          low, high, p.fresh_topics - *other));
  }
  // Questions and scenarios that other commands put into the target meanwhile go behind
  // the import's.
  if (target) {
    for (std::string_view table : {"questions", "scenarios"}) {
      const auto [low, high] = range(table);
      const std::string t = "main." + std::string(table);
      HW_TRY(first, conn.query_value<std::int64_t>(
                        "SELECT min(sort_order) FROM " + t + " WHERE topic_id = ?1 AND id BETWEEN ?2 AND ?3 HAVING count(*) > 0",
                        *target, low, high));
      HW_TRY(count, conn.query_value<std::int64_t>(
                        "SELECT count(*) FROM " + t + " WHERE topic_id = ?1 AND id BETWEEN ?2 AND ?3", *target, low, high));
      if (!first) continue;
      HW_CHECK(conn.execute("UPDATE " + t + " SET sort_order = sort_order + ?4 WHERE topic_id = ?1 AND sort_order >= ?5 "
                            "AND id NOT BETWEEN ?2 AND ?3",
                            *target, low, high, count.value_or(0), *first));
    }
  }
  // Top-level playlists and courses that came meanwhile stay after the import's, which
  // take the first places.
  for (const auto& [table, parent] : {std::pair{"playlists", " AND parent_id IS NULL"}, std::pair{"courses", ""}}) {
    const auto [low, high] = range(table);
    const std::string t = "main." + std::string(table);
    HW_TRY(last_own, conn.query_value<std::int64_t>("SELECT max(sort_order) FROM " + t + " WHERE id BETWEEN ?1 AND ?2" +
                                                        parent + " HAVING count(*) > 0", low, high));
    HW_TRY(first_other, conn.query_value<std::int64_t>("SELECT min(sort_order) FROM " + t +
                                                           " WHERE id NOT BETWEEN ?1 AND ?2" + parent + " HAVING count(*) > 0", low, high));
    if (last_own && first_other && *last_own >= *first_other)
      HW_CHECK(conn.execute("UPDATE " + t + " SET sort_order = sort_order - ?3 WHERE id BETWEEN ?1 AND ?2" + parent, low, high,
                            *last_own - *first_other + 1));
  }
  HW_CHECK(conn.exec("DELETE FROM main." + std::string(kImportPendingTable)));
  HW_CHECK(drop_pending_guards(conn));
  HW_CHECK(own_import_writes(conn, false));
  return commit_with_files(tx, files);
}

// Undoes a pending import in pieces, the lock given back between them.
void undo_in_pieces(Store& store) {
  for (int tries = 0; tries < 1'000'000; ++tries) {
    auto gone = store.with_lock([](Connection& c) -> Result<bool> { return as_result(undo_import_piece(c, kFirstPiece)); });
    // A failing undo leaves the mark for the next import or open.
    if (!gone || *gone) return;
  }
}

// What an earlier undo could not delete without room, deleted in pieces before a new
// import, unless an import is under way.
void sweep_left_import(Store& store) {
  for (int tries = 0; tries < 1'000'000; ++tries) {
    auto gone = store.with_lock([](Connection& c) -> Result<bool> {
      if (!ImportUnderWay::none()) return true;
      return as_result(undo_import_piece(c, kFirstPiece));
    });
    if (!gone || *gone) return;
  }
}

// The copy in pieces, each its own transaction under the lock; see the file's top.
Result<t::TransferImportResult> copy_in_pieces(Store& store, const fs::path& stage_file, const Staged& staged,
                                               std::optional<std::int64_t> target, const t::FileSteps& files,
                                               const std::string& db_file) {
  // Refused before the attach: a pending import has its own stage attached under the name.
  bool attached = false;
  std::optional<ImportUnderWay> under_way;
  auto planned = store.with_lock([&](Connection& conn) -> Result<Plan> {
    HW_CHECK(refuse_while_import_pending(conn));
    under_way.emplace();
    HW_TRY(attach, conn.prepare("ATTACH DATABASE ?1 AS " + std::string(kStage)));
    attach.bind(1, read_only_uri(stage_file));
    HW_CHECK(attach.run());
    attached = true;
    return reserve(conn, staged, target);
  });
  struct Detach {
    Store& store;
    const bool& attached;
    ~Detach() {
      if (!attached) return;
      try {
        (void)store.with_lock(
            [](Connection& c) -> Result<void> { return as_result(c.exec("DETACH DATABASE " + std::string(kStage))); });
      } catch (...) {
        // A broken lock: the failure that broke it is on its way out already.
      }
    }
  } detach{store, attached};
  if (!planned) return fail(std::move(planned.error()));
  const Plan& plan = *planned;
  auto copied = [&]() -> Result<void> {
    // One larger cache and no automatic checkpoint across the pieces: the log is copied
    // into the database outside the lock every few pieces instead.
    std::optional<LargerCache> cache;
    std::optional<CheckpointLater> later;
    HW_CHECK(store.with_lock([&](Connection& conn) -> Result<void> {
      cache.emplace(conn, static_cast<std::int64_t>(plan.total));
      later.emplace(conn, 0);
      return {};
    }));
    auto give_back = [&] {
      (void)store.with_lock([&](Connection&) -> Result<void> {
        cache.reset();
        later.reset();
        return {};
      });
    };
    std::uint64_t done = 0;
    std::int64_t rows = kFirstPiece;
    int since_checkpoint = 0;
    for (const auto& [table, sql] : plan.statements) {
      const auto [first, last] = plan.stage_ids.at(table);
      for (std::int64_t from = first; from <= last;) {
        const std::int64_t to = std::min(last, from + rows - 1);
        const auto began = std::chrono::steady_clock::now();
        auto n = store.with_lock([&](Connection& conn) { return copy_piece(conn, plan, table, sql, from, to); });
        if (!n) {
          give_back();
          return fail(std::move(n.error()));
        }
        rows = next_piece(to - from + 1,
                          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
        done += static_cast<std::uint64_t>(*n);
        from = to + 1;
        if (++since_checkpoint == 16) {
          since_checkpoint = 0;
          checkpoint_outside(db_file);
        }
        if (!util::fortschritt::step(done, plan.total)) {
          give_back();
          return fail(util::fortschritt::cancelled());
        }
      }
    }
    give_back();
    return store.with_lock([&](Connection& conn) { return publish(conn, plan, target, files); });
  }();
  if (!copied) {
    undo_in_pieces(store);
    return fail(std::move(copied.error()));
  }
  t::TransferImportResult result = staged.result;
  auto moved = [&](std::optional<std::int64_t>& id, std::string_view table) {
    if (!id) return;
    if (table == "topics" && staged.stand_in && *id == *staged.stand_in) id = target;
    else *id += plan.o.id.at(table);
  };
  moved(result.first_topic_id, "topics");
  moved(result.first_playlist_id, "playlists");
  return result;
}

}  // namespace

Result<t::TransferImportResult> transfer_import_staged(Store& store, bool on_stage, std::optional<std::int64_t> target,
                                                       const StagedApply& apply, const t::FileSteps& files) {
  sweep_left_import(store);
  HW_TRY(db_file, store.with_lock([](Connection& c) -> Result<std::string> {
    // Before the file is applied, so that a second import is told at once.
    HW_CHECK(refuse_while_import_pending(c));
    const char* f = sqlite3_db_filename(c.get(), "main");
    return std::string(f != nullptr ? f : "");
  }));
  if (!on_stage || db_file.empty()) {
    return store.with_lock([&](Connection& c) -> Result<t::TransferImportResult> {
      HW_CHECK(refuse_while_import_pending(c));
      return apply(c, target, files);
    });
  }
  // A stage a kill cut off is named in the record of temporary files, which the next
  // start clears.
  StageFile stage{util::temp_path_for(fs::path(db_file))};
  HW_TRY(staged, apply_on_stage(stage.path, target, apply));
  auto copied = copy_in_pieces(store, stage.path, staged, target, files, db_file);
  if (copied) checkpoint_outside(db_file);
  return copied;
}

}  // namespace hw::store
