/*
 * Imports questions from a text into the store, exports stored ones to a workbook, and registers
 * the commands for both. An import is first parsed into rows without the store; the valid rows are
 * then written under the store's lock in one savepoint. The long readings go to a pool. They can
 * be watched and stopped through a shared generation counter and a replaceable event sink, which
 * the last part of the code holds.
 */
#include "commands/import.hpp"

#include <atomic>
#include <mutex>

#include "commands/async.hpp"
#include "commands/einlesen.hpp"
#include "commands/table.hpp"
#include "import/import.hpp"
#include "import/tabelle.hpp"
#include "live/event_sink.hpp"
#include "session/protocol_types.hpp"
#include "store/core/lift.hpp"
#include "store/core/sqlite.hpp"
#include "store/core/store.hpp"
#include "store/core/text_limits.hpp"
#include "store/questions/questions.hpp"
#include "text/text.hpp"

namespace hw::json {

HW_JSON_RECORD(import::ImportPreviewRow, "ImportPreviewRow", put_as<session::QuestionTypeName>("qtype", &T::qtype), put("title", &T::title),
               put("body_md", &T::body_md), put("options_json", &T::options_json), put("solution_md", &T::solution_md),
               put("valid", &T::valid), put("error", &T::error), put("time_budget_s", &T::time_budget_s),
               put("tags", &T::tags), put("row", &T::row));

HW_JSON_RECORD(commands::TableExportResult, "TableExportResult", put("written", &T::written),
               put("skipped", &T::skipped));

}  // namespace hw::json

namespace hw::commands {

// Returns the number of questions stored, not of rows read: five rows of which two are invalid
// give 3. The first text over its limit or failed insert ends the loop and returns its error
// through the savepoint.
Result<std::int64_t> import_commit(store::Store& store, std::optional<std::int64_t> topic_id, std::string_view format,
                                   std::string_view text, std::optional<std::string_view> source) {
  // The reading needs no database, so the lock is taken only for the writes.
  HW_TRY(rows, import::import_preview(format, text));
  return store.with_lock([&](store::Connection& c) -> Result<std::int64_t> {
    return store::in_savepoint(c, "import_commit", [&]() -> Result<std::int64_t> {
      std::int64_t stored = 0;
      // Must be read before the first insert, as it marks where the new questions begin: with a
      // highest id of 40, only those above 40 get their variants added below. An empty table gives
      // 0.
      HW_TRY(before, c.query_value<std::int64_t>("SELECT COALESCE(MAX(id), 0) FROM questions"));
      for (const auto& r : rows) {
        // Invalid rows are passed over silently; the preview is where their error is shown.
        if (!r.valid) continue;
        // The limits are checked before anything of this row is inserted.
        HW_CHECK(store::within_limit(r.title, store::kMaxNameBytes, "title"));
        HW_CHECK(store::within_limit(r.body_md, store::kMaxTextBytes, "body_md"));
        HW_CHECK(store::within_limit(r.solution_md, store::kMaxTextBytes, "solution_md"));
        HW_CHECK(store::within_limit(r.options_json, store::kMaxTextBytes, "options_json"));
        HW_CHECK(store::within_limit(r.tags, store::kMaxNameBytes, "tags"));
        store::questions::QuestionInput in;
        in.topic_id = topic_id;
        in.qtype = r.qtype;
        in.title = r.title;
        in.body_md = r.body_md;
        in.options_json = r.options_json;
        in.solution_md = r.solution_md;
        in.time_budget_s = r.time_budget_s;
        // Every imported question carries the tag import: " a, b " becomes "import, a, b", and
        // blank tags become "import" alone.
        const auto tags = text::trim(r.tags);
        in.tags = tags.empty() ? std::string("import") : "import, " + std::string(tags);
        if (source) in.source = std::string(*source);
        in.i18n_json = "{}";
        HW_CHECK(store::questions::insert_question(c, in));
        ++stored;
      }
      // Only the questions just written: the rest of the store is lifted already.
      HW_CHECK(store::lift::add_german_variants(c.get(), store::lift::Since{.questions = before.value_or(0)}));
      return stored;
    });
  });
}

// Rows follow the order of the ids, and an id given twice yields two rows. A question that can't
// be loaded ends the export before the workbook is written. The store's lock is held until the
// writing is done.
Result<TableExportResult> questions_export_table(store::Store& store, const std::vector<std::int64_t>& ids,
                                                 const std::string& path, std::string_view lang) {
  return store.with_lock([&](store::Connection& c) -> Result<TableExportResult> {
    TableExportResult out;
    std::vector<import::TableRow> rows;
    for (const auto id : ids) {
      // The three texts start empty and stay so when the question comes without texts.
      HW_TRY(q, store::questions::get_question(c, id));
      import::StoredQuestion sq{q.qtype, q.title, {}, {}, {}, q.tags, q.time_budget_s};
      if (q.texts) {
        sq.body_md = q.texts->body_md;
        sq.options_json = q.texts->options_json;
        sq.solution_md = q.texts->solution_md;
      }
      // A question without a table form doesn't stop the export; its title is reported to the
      // caller instead.
      if (auto row = import::table_row_of(sq, lang)) {
        rows.push_back(std::move(*row));
      } else {
        out.skipped.push_back(q.title);
      }
    }
    HW_CHECK(import::write_workbook(path, lang, rows, false));
    out.written = static_cast<std::int64_t>(rows.size());
    return out;
  });
}

void add_import_commands(Table& t) {
  using OI = std::optional<std::int64_t>;
  using OS = std::optional<std::string>;
  using S = std::string;
  using Rows = Result<std::vector<import::ImportPreviewRow>>;
  // Parsing a large text takes long: on the pool, with progress, and it can be stopped.
  t.add(async("import_preview", {"format", "text"}, [](S format, S text) -> boost::asio::awaitable<Rows> {
    // The job takes both strings with it, so it depends on nothing in the coroutine while it runs
    // on the pool.
    auto job = [format = std::move(format), text = std::move(text)] { return import::import_preview(format, text); };
    co_return co_await read_on_pool(std::move(job));
  }));
  t.add(async("import_commit", {"store", "topicId", "format", "text", "source"},
              [](store::Store& s, OI topic, S format, S text, OS source) -> boost::asio::awaitable<Result<std::int64_t>> {
                // The store is only borrowed and must outlive the job. The view of source is made
                // inside the job, so it points at the job's own copy and not at the moved-from
                // parameter.
                auto job = [&s, topic, format = std::move(format), text = std::move(text), source = std::move(source)] {
                  return import_commit(s, topic, format, text, view(source));
                };
                co_return co_await read_on_pool(std::move(job));
              }));
  // Answers null without waiting for the running readings to stop.
  t.add(sync("import_abbrechen", {}, [] { einlesen::cancel_all(); }));
  t.add(sync("import_table_template", {"path", "lang"},
             [](S path, S lang) { return import::import_table_template(path, lang); }));
  t.add(sync("questions_export_table", {"store", "questionIds", "path", "lang"},
             [](store::Store& s, std::vector<std::int64_t> ids, S path, S lang) {
               return questions_export_table(s, ids, path, lang);
             }));
}

}  // namespace hw::commands

namespace hw::commands::einlesen {
namespace {

// Counts the cancellations. A watch that began at 4 is cancelled once this reads 5, while one
// begun afterwards starts from 5 and runs on.
std::atomic<std::uint64_t> generation{0};
// Guards current_sink, which is set and read from different functions and possibly different
// threads.
std::mutex sink_mutex;
// Held weakly, so progress reports don't keep the sink alive.
std::weak_ptr<live::EventSink> current_sink;

}  // namespace

// Takes effect for running watches too, since they look the sink up at each report.
void set_sink(std::weak_ptr<live::EventSink> sink) {
  std::lock_guard lock(sink_mutex);
  current_sink = std::move(sink);
}

// Call it when the reading begins: a cancellation made before that is not seen by the watch.
util::fortschritt::Watch watch() {
  const std::uint64_t begun = generation.load();
  util::fortschritt::Watch w;
  w.cancelled = [begun] { return generation.load() != begun; };
  w.report = [](std::uint64_t done, std::uint64_t total) {
    std::shared_ptr<live::EventSink> sink;
    {
      // The lock covers only the copy of the pointer. The emit happens outside it, so a slow sink
      // blocks nobody in set_sink, and the shared pointer keeps the sink alive meanwhile.
      std::lock_guard lock(sink_mutex);
      sink = current_sink.lock();
    }
    if (!sink) return;
    const EinleseFortschritt f{static_cast<std::int64_t>(done), static_cast<std::int64_t>(total)};
    sink->emit("import://fortschritt", json::to_text(f));
  };
  return w;
}

// Stops nothing by itself: a reading ends only when it next asks its watch. It concerns every
// watch handed out so far, whichever window began it.
void cancel_all() { generation.fetch_add(1); }

}  // namespace hw::commands::einlesen
