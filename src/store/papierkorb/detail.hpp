// What the files of the trash share: the entry text's writing helpers, the recording's
// bookkeeping of rows and of fresh entries, and the recording's inside.
#pragma once

// The recording needs the pre-update hook's part of the interface.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/core/sqlite.hpp"
#include "store/papierkorb/papierkorb.hpp"

namespace hw::store::papierkorb {

// JSON string per the record rules: ", \ and control characters escaped, the rest as is.
// Runs that need no escape are copied whole: an entry can hold megabytes of text.
void put_string(std::string& out, std::string_view s);
void put_wert(std::string& out, const Wert& v);
// A cell of a result row or of the pre-update hook, as the snapshot takes it.
Wert from_sqlite(sqlite3_value* v);
Wert from_json(const nlohmann::json& j);

// The hook's buffer: grown in steps, written through a pointer, since it takes a dozen
// small writes per row and appending to a string checks and ends it with a NUL each time.
struct RawCells {
  std::string bytes;  // the first `used` are written
  std::size_t used = 0;

  // Room for `n` more bytes after the written ones, not counted as written yet: where
  // the next write goes.
  char* reserve(std::size_t n) {
    if (bytes.size() - used < n) grow(std::max(2 * bytes.size(), used + n));
    return bytes.data() + used;
  }
  // The bytes up to `end` (inside the room reserved last) count as written.
  void written_to(const char* end) { used = static_cast<std::size_t>(end - bytes.data()); }
  // At least `size` bytes, the written ones kept; the rest is not cleared, only written.
  void grow(std::size_t size) {
    if (size > bytes.size()) bytes.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
  }
  std::string_view written() const { return {bytes.data(), used}; }
};

// A cell straight from SQLite, copied as it is into `raw` by the recording's hook (a tag,
// then the value: 8 bytes of an integer or real, or the length and the bytes of a text or
// blob; Mitschnitt::Impl::keep_old) and written by put_cell as put_wert writes
// from_sqlite's Wert of it: the recording keeps removed rows as text without a Wert per
// cell. A text cell's bytes are read as they lie in the record when the database's text
// is UTF-8: asking for text would copy each one only to end it with a NUL.
template <class T>
T take_raw(std::string_view raw, std::size_t& at) {
  T v;
  std::memcpy(&v, raw.data() + at, sizeof v);
  at += sizeof v;
  return v;
}

// The cell captured at `at` of `raw` (its tag read already) as JSON text; `at` moves past it.
void put_cell(std::string& out, char tag, std::string_view raw, std::size_t& at);

using Aenderungen = decltype(Tabelle::geaendert);

// A table's member up to the elements of "geloescht"; close_table writes the rest.
void open_table(std::string& out, std::string_view name, const std::vector<std::string>& spalten);
void close_table(std::string& out, const Aenderungen& geaendert);

// Adds the difference of one row to `t`: removed when `after` is null, else the columns
// whose values differ (walking the shortest of the three lists).
void diff_row(Tabelle& t, std::int64_t rowid, const std::vector<Wert>& before, const std::vector<Wert>* after);

// The rows outside an entry that restoring it needs, gathered table by table once the
// entry's own removed rows are known: a deleted session's answers point at its
// participants and questions, which the entry holds too, and are passed over without a
// key built for each.
class Aussen {
 public:
  // The entry's removed rows of `table`.
  void own(std::string_view table, std::vector<std::int64_t> rowids) {
    if (!std::is_sorted(rowids.begin(), rowids.end())) std::sort(rowids.begin(), rowids.end());
    own_.insert_or_assign(std::string(table), std::move(rowids));
  }
  bool outside(std::string_view table, std::int64_t rowid) const {
    auto it = own_.find(table);
    return it == own_.end() || !std::binary_search(it->second.begin(), it->second.end(), rowid);
  }
  // A removed row's key to `target`.
  void key(const std::string& target, std::int64_t ref) {
    if (outside(target, ref)) rows.insert(RowKey{target, ref});
  }
  // The changed rows of `table` and the old targets of their changed foreign-key columns.
  void changed(const std::string& table, const std::map<std::string, Verweis>& fks, const Aenderungen& geaendert) {
    for (const auto& [rowid, changes] : geaendert) {
      if (outside(table, rowid)) rows.insert(RowKey{table, rowid});
      for (const auto& [col, pair] : changes) {
        auto it = fks.find(col);
        if (it != fks.end() && pair.first.art == Wert::Art::integer && outside(it->second.tabelle, pair.first.i))
          rows.insert(RowKey{it->second.tabelle, pair.first.i});
      }
    }
  }

  RowKeySet rows;

 private:
  std::map<std::string, std::vector<std::int64_t>, std::less<>> own_;
};

using HookFn = void (*)(void*, sqlite3*, int, const char*, const char*, sqlite3_int64, sqlite3_int64);

// A field that a short record lacks: left out of the row's text until the column's
// default is known, which needs a query that the hook must not run.
struct Luecke {
  std::uint32_t column = 0;
  std::uint32_t at = 0;  // where its value goes in the row's piece
};

// The first old state of one row, written in one piece of TabelleAuf::pieces as it goes
// into the entry when removed, followed by a comma: [rowid,[cells]], (the fields of its
// gaps left out). `start` is where that begins, `begin` and `end` enclose the cells.
struct Alt {
  std::int64_t rowid = 0;
  std::uint32_t piece = 0, start = 0, begin = 0, end = 0;
  std::uint32_t count = 0;  // cells the hook reported
  std::uint32_t gaps_begin = 0, gaps_end = 0;  // in TabelleAuf::gaps
};

// What the recording keeps of one table. A row is written as text the first time the
// hook sees it, since nearly every recorded row is removed and goes into the entry as
// that text; the few that still exist afterwards are read back for the comparison.
// Large deletions record megabytes, so nothing here is grown by copying: the text goes
// into pieces that are never moved, the rows into a deque, and of the foreign keys only
// how many rows hold each value is counted.
struct TabelleAuf {
  // The rows met so far, recorded or inserted by the deletion: a deletion walks a table or
  // an index of it mostly in rising rowid order, so a row above all earlier ones is only
  // appended to `rising` (ascending); the others go into `below`.
  std::deque<std::int64_t> rising;
  std::unordered_set<std::int64_t> below;
  // Whether `rowid` is met here for the first time; from now on it counts as met.
  bool first_time(std::int64_t rowid) {
    if (rising.empty() || rowid > rising.back()) {
      rising.push_back(rowid);
      return true;
    }
    if (std::binary_search(rising.begin(), rising.end(), rowid)) return false;
    return below.insert(rowid).second;
  }
  std::deque<Alt> alt;
  std::vector<std::string> pieces;
  std::size_t piece_size = 0;  // what the last piece is filled to before the next one starts
  std::vector<Luecke> gaps;
  // By foreign-key column, ascending: its index, the table it points to, how many
  // recorded rows hold each integer in it, and how many lack the field.
  struct Schluessel {
    std::uint32_t column = 0;
    std::string target;
    std::unordered_map<std::int64_t, std::uint32_t> rows;
    std::uint32_t gaps = 0;
    // The counts of values met lately, by the value's low bits: a cascade removes the rows
    // of one parent in a run, or of a few hundred parents in turn (a session's answers by
    // question and participant), and ids of one parent table lie close together.
    static constexpr std::size_t kRecent = 512;
    std::vector<std::pair<std::int64_t, std::uint32_t*>> recent;
    void count(std::int64_t value) {
      if (recent.empty()) recent.resize(kRecent);
      auto& slot = recent[static_cast<std::uint64_t>(value) % kRecent];
      if (slot.second == nullptr || slot.first != value) slot = {value, &rows[value]};  // nodes never move
      ++*slot.second;
    }
  };
  std::vector<Schluessel> fks;

  // Pieces stay below the size that malloc serves by mapping fresh memory: they come from
  // the heap and go back to it, where SQLite's copy of the entry finds them again.
  std::string& piece_for_row() {
    constexpr std::size_t kFirst = 16 << 10, kLargest = 64 << 10, kSlack = 4 << 10;
    if (pieces.empty() || pieces.back().size() >= piece_size) {
      piece_size = pieces.empty() ? kFirst : std::min(kLargest, 2 * piece_size);
      pieces.emplace_back().reserve(piece_size + kSlack);  // a longer row moves only its own piece
    }
    return pieces.back();
  }
};
using Aufzeichnung = std::map<std::string, TabelleAuf, std::less<>>;

// Entries a recording stored, kept with what they need from outside until the
// bookkeeping after the operation has read it, so that it need not read a large entry
// back and parse it. Kept content counts only while the stored text is the one written:
// certainly so while no row has changed on this connection since and no other
// connection has committed; else its length and hash must still match. By connection;
// a few at most, the newest last.
struct FreshEntry {
  std::int64_t id = 0;
  std::size_t length = 0;
  std::size_t hash = 0;
  std::int64_t changes = 0;       // sqlite3_total_changes64 after the entry's insert
  std::optional<std::int64_t> data_version;  // PRAGMA data_version then
  std::vector<RowKey> needed;

  bool untouched(sqlite3* db, std::optional<std::int64_t> version) const {
    return sqlite3_total_changes64(db) == changes && version == data_version;
  }
  bool written_as(std::string_view text) const {
    return length == text.size() && hash == std::hash<std::string_view>{}(text);
  }
};


void keep_fresh(sqlite3* db, std::int64_t id, std::string_view text, std::size_t hash,
                std::optional<std::int64_t> data_version, std::vector<RowKey>&& needed);
// What was kept for entry `id`; taken out.
std::optional<FreshEntry> take_fresh(const sqlite3* db, std::int64_t id);
// The entry kept for `id` holds from now on: the statement that stored it went on after
// the store (its last trigger steps, its own count of rows) and has committed.
void settle_fresh(sqlite3* db, std::int64_t id, std::optional<std::int64_t> data_version);

struct Mitschnitt::Impl {
  sqlite3* db = nullptr;
  Connection* conn = nullptr;
  bool installed = false;
  HookFn prev_fn = nullptr;
  void* prev_arg = nullptr;
  bool broken = false;  // out of memory inside the hook
  const sqlite3_value* static_null = nullptr;
  bool utf8_file = false;
  Aufzeichnung tables;  // the tables taken into account
  std::string last_name;
  TabelleAuf* last = nullptr;
  std::int64_t expected = 0;  // rows the deletion removes, about; 0: no progress told
  std::int64_t recorded = 0;

  TabelleAuf* table(const char* name) {
    if (last != nullptr && last_name == name) return last;
    auto it = tables.find(std::string_view(name));
    if (it == tables.end()) return nullptr;
    last_name = name;
    last = &it->second;
    return last;
  }

  // The rows' text is written beside the deletion: the hook only copies each row's cells
  // into `raw` (after the row's table and its Alt, both of which stay where they are), and
  // a thread of its own writes the chunks handed over into the pieces, so that SQLite's
  // walk through the rows does not wait for the text. The pieces, the gaps and each Alt's
  // place in them belong to that thread until drain() has returned; the hook keeps the
  // rest. A deletion of fewer rows than a chunk, or a process on one processor, writes
  // them itself.
  static constexpr std::size_t kChunk = 256 << 10;
  RawCells raw;
  std::mutex queue_mutex;
  std::condition_variable queue_ready;  // told of every chunk handed over and of the close
  std::vector<std::string> queue;       // guarded by queue_mutex: handed over, not yet taken
  std::vector<std::string> spare;       // guarded by queue_mutex: written, for the hook to fill again
  // Guarded by queue_mutex; set once, by drain(). The close's promise: the writer returns
  // only once the queue is closed *and* empty, so every chunk handed over before the close
  // is written before drain()'s join returns, however many are still queued then.
  bool queue_closed = false;
  std::thread writer;
  bool no_writer = false;     // none to be had: every chunk is written where it is handed over
  bool writer_broken = false;  // out of memory in the writer (read after it was joined)

  // Copies the row's cells as capture_cell does; the room for the row's head and for
  // each cell's tag and eight bytes is asked for once, a text or blob asks for its bytes.
  void keep_old(TabelleAuf& t, sqlite3_int64 rowid);
  // The rows of one chunk written into their tables' pieces (schreiber.cpp).
  static void write_rows(std::string_view chunk);
  void write_queued();
  void hand_over();
  // Every row's text written: the writer has finished the chunks handed to it, and the
  // last chunk is written here.
  void drain();
  ~Impl();
  void on_change(int op, const char* zdb, const char* name, sqlite3_int64 k1, sqlite3_int64 k2);
  static void hook(void* arg, sqlite3* db, int op, const char* zdb, const char* name, sqlite3_int64 k1,
                   sqlite3_int64 k2);
  void uninstall();
};

}  // namespace hw::store::papierkorb
