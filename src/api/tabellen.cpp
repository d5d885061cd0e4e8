// Table requests: the checks before any database work, the blocking table job on its
// own read-only connection, and the JSON and CSV forms.
#include "api/tabellen.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <thread>

#include <exception>
#include <map>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <nlohmann/json.hpp>

#include "api/abfrage.hpp"
#include "api/antwort.hpp"
#include "i18n.hpp"
#include "rohdaten/kennzahlen.hpp"
#include "rohdaten/optionen.hpp"
#include "rohdaten/schreiben.hpp"
#include "store/core/settings.hpp"
#include "store/core/sqlite.hpp"
#include "store/core/store.hpp"
#include "util/csv.hpp"
#include "util/decimal.hpp"

namespace hw::api {
namespace {

using rohdaten::ExportCell;
using rohdaten::ExportTable;

struct Auftrag {
  std::string key;  // every input that shapes the answer (table_handler)
  Abfrage abfrage;
  std::filesystem::path datenbank;
  std::string tabelle;
  std::optional<std::string> kennzahlen;
  bool csv = false;
  bool probe = false;
  rohdaten::ExportIdentity identitaet;
  bool anonym = true, beispiele = false, mindestgroesse = false;
  rohdaten::Rundung rundung = rohdaten::Rundung::keine;
};

nlohmann::json cell_to_json(const ExportCell& c) {
  if (auto* s = std::get_if<std::string>(&c)) return *s;
  if (auto* i = std::get_if<std::int64_t>(&c)) return *i;
  if (auto* d = std::get_if<double>(&c)) return std::isfinite(*d) ? nlohmann::json(*d) : nlohmann::json(nullptr);
  return nullptr;
}

// Comma-separated, LF after every record; quoted only for a comma, a quote, CR or LF.
constexpr util::csv::WriteOptions kCsv{',', "\n", {}};

void csv_field(std::string& out, std::string_view f) { util::csv::append_field(out, f, kCsv); }

// Written straight into the text: half a million rows of some fifty cells each.
void csv_cell(std::string& out, const ExportCell& c, bool neutralise) {
  if (auto* s = std::get_if<std::string>(&c)) {
    if (neutralise && util::csv::formula_like(*s))
      csv_field(out, util::csv::neutralised(*s));
    else
      csv_field(out, *s);
  } else if (auto* i = std::get_if<std::int64_t>(&c)) {
    util::append_decimal(out, *i);
  } else if (auto* d = std::get_if<double>(&c)) {
    if (std::isnan(*d)) {
      out += "NaN";
    } else if (std::isinf(*d)) {
      out += *d > 0 ? "inf" : "-inf";
    } else {
      char buf[512];
      auto [p, ec] = std::to_chars(buf, buf + sizeof buf, *d, std::chars_format::fixed);
      if (ec == std::errc()) out.append(buf, p);
    }
  }
}

// The columns whose formulas are neutralised, by the results export's rule.
using Neutralise = std::vector<bool>;

Neutralise csv_header(std::string& out, const std::vector<std::string>& columns) {
  Neutralise n;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) out += ',';
    csv_field(out, columns[i]);
    n.push_back(rohdaten::participant_column(columns[i]));
  }
  out += '\n';
  return n;
}

void csv_row(std::string& out, const rohdaten::ExportRow& row, const Neutralise& n) {
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i) out += ',';
    csv_cell(out, row[i], i < n.size() && n[i]);
  }
  out += '\n';
}

Result<ExportTable> build(store::Connection& c, const rohdaten::Scope& scope, const Auftrag& job,
                          const rohdaten::ExportOptions& options) {
  namespace kz = rohdaten::kennzahlen;
  if (job.kennzahlen == "bilanz") return kz::bilanz(c, scope, job.anonym, job.identitaet, options);
  if (job.kennzahlen == "themen") return kz::themen(c, scope.filter);
  if (job.kennzahlen == "fragen-kennzahlen") return kz::fragen_kennzahlen(c, scope.filter);
  const std::size_t at = job.tabelle == "antworten" ? 0 : job.tabelle == "fragen" ? 1 : 2;
  HW_TRY(tables, rohdaten::export_tables(c, scope, job.anonym, job.identitaet,
                                         at == 0 ? rohdaten::ExportParts::all
                                                 : rohdaten::ExportParts::questions_and_sessions));
  rohdaten::apply_export_options(tables, options);
  return std::move(tables.at(at));
}

// Table jobs run on a few threads of their own, each keeping one read-only connection:
// a burst of small requests neither waits behind the child processes of the common
// blocking pool nor opens the database for every request. Bounded: one connection per
// thread, replaced when the path or the file behind it changes.
boost::asio::thread_pool& table_pool() {
  static auto* pool = new boost::asio::thread_pool(std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
  return *pool;
}

// Small answers a thread gave last, kept while the database stays as it was when they
// were read. Bounded: a few entries of a few pages each per thread.
constexpr std::size_t kKeptAnswers = 16;
constexpr std::size_t kKeptAnswerBytes = 128 * 1024;

struct KeptAnswer {
  std::string key;
  std::string text;
};

struct CachedConnection {
  std::filesystem::path path;
  dev_t dev = 0;
  ino_t ino = 0;
  std::optional<store::Connection> conn;
  // The connection's data version when `kept` was read; it changes with every commit of
  // any other connection, in this process or another.
  std::optional<std::int64_t> version;
  std::vector<KeptAnswer> kept;  // the most recent first
};

Result<CachedConnection*> pooled_connection(const std::filesystem::path& path) {
  thread_local CachedConnection cached;
  struct stat st {};
  const bool seen = ::stat(path.c_str(), &st) == 0;
  if (cached.conn && (!seen || cached.path != path || cached.dev != st.st_dev || cached.ino != st.st_ino)) {
    cached.conn.reset();
    cached.version.reset();
    cached.kept.clear();
  }
  if (!cached.conn) {
    HW_TRY(c, store::open_read_only(path));
    c.enable_statement_cache(32);
    cached.conn.emplace(std::move(c));
    cached.path = path;
    cached.dev = seen ? st.st_dev : 0;
    cached.ino = seen ? st.st_ino : 0;
  }
  return &cached;
}

// Answers that name a day relative to today change at midnight without a commit.
bool keepable(const Abfrage& a) {
  auto relative = [](const std::optional<Datum>& d) { return d && !std::holds_alternative<std::string>(*d); };
  return !a.tage && !relative(a.von) && !relative(a.bis) && !(a.session && std::holds_alternative<Heute>(*a.session));
}

Result<std::string> build_answer(store::Connection& conn, const Auftrag& job) {
  HW_TRY(scope, resolve_filter(conn, job.abfrage, job.beispiele));
  rohdaten::ExportOptions options;
  options.apply_minimum = job.mindestgroesse;
  if (job.mindestgroesse) options.minimum = store::read_min_group_size(conn);
  options.rundung = job.rundung;
  if (job.csv && !job.kennzahlen && job.tabelle == "antworten") {
    // Half a million answers: each row goes into the text as it is made, none is kept.
    std::string out;
    Neutralise neutralise;
    rohdaten::AnswerStream stream;
    stream.columns = [&](const std::vector<std::string>& columns, std::size_t rows) -> Result<void> {
      // Some 220 bytes a row in the usual case: one growth at most instead of a run of copies.
      out.reserve(rows * 256);
      neutralise = csv_header(out, columns);
      return {};
    };
    stream.row = [&](rohdaten::ExportRow& row) -> Result<void> {
      csv_row(out, row, neutralise);
      return {};
    };
    HW_CHECK(rohdaten::export_tables_streamed(conn, scope, job.anonym, job.identitaet,
                                              options, stream));
    return out;
  }
  HW_TRY(table, build(conn, scope, job, options));
  if (job.csv) return api::write_csv(table);
  return write_json_rows(table, job.probe);
}

Result<std::string> table_job(const Auftrag& job) {
  HW_TRY(pooled, pooled_connection(job.datenbank));
  CachedConnection& cached = *pooled;
  if (!keepable(job.abfrage)) return build_answer(*cached.conn, job);
  HW_TRY(version, cached.conn->query_value<std::int64_t>("PRAGMA data_version"));
  if (version != cached.version) {
    cached.kept.clear();
    cached.version = version;
  }
  auto it = std::find_if(cached.kept.begin(), cached.kept.end(), [&](const KeptAnswer& k) { return k.key == job.key; });
  if (it != cached.kept.end()) {
    std::rotate(cached.kept.begin(), it, it + 1);
    return cached.kept.front().text;
  }
  // A commit after the version was read shows in the next version, which drops this.
  HW_TRY(text, build_answer(*cached.conn, job));
  if (text.size() <= kKeptAnswerBytes) {
    if (cached.kept.size() == kKeptAnswers) cached.kept.pop_back();
    cached.kept.insert(cached.kept.begin(), KeptAnswer{job.key, text});
  }
  return text;
}

// Identical requests that arrive while one of them still waits for a thread share its
// job. Only a job that has not started takes more requests, so every answer is read
// after its request came.
struct Outcome {
  Result<std::string> text = fail(AppError::invalid(""));
  std::exception_ptr thrown;
};
using Shared = std::shared_ptr<Outcome>;
using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Shared)>;

struct Pending {
  Auftrag job;
  std::vector<std::shared_ptr<Channel>> waiters;
};

struct Waiting {
  std::mutex m;
  std::map<std::string, std::shared_ptr<Pending>> jobs;  // not started yet
};

Waiting& waiting() {
  static auto* w = new Waiting;
  return *w;
}

boost::asio::awaitable<Shared> run_shared(Auftrag job) {
  const std::string key = job.key;
  auto ch = std::make_shared<Channel>(co_await boost::asio::this_coro::executor, 1);
  std::shared_ptr<Pending> mine;
  {
    std::lock_guard lock(waiting().m);
    auto& p = waiting().jobs[key];
    if (!p) {
      p = std::make_shared<Pending>();
      p->job = std::move(job);
      mine = p;
    }
    p->waiters.push_back(ch);
  }
  if (mine)
    boost::asio::post(table_pool(), [key, mine] {
      {
        std::lock_guard lock(waiting().m);
        if (auto it = waiting().jobs.find(key); it != waiting().jobs.end() && it->second == mine)
          waiting().jobs.erase(it);
      }
      auto out = std::make_shared<Outcome>();
      try {
        out->text = table_job(mine->job);
      } catch (...) {
        out->thrown = std::current_exception();
      }
      // The last waiter gets the only other reference, so that a request alone can take
      // the text instead of copying it.
      for (std::size_t i = 0; i < mine->waiters.size(); ++i)
        mine->waiters[i]->try_send(boost::system::error_code{}, i + 1 == mine->waiters.size() ? std::move(out) : out);
    });
  auto [ec, out] = co_await ch->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec || !out) throw std::runtime_error("table job lost");
  co_return out;
}

Antwort answer_of(Result<std::string> r, bool csv) {
  if (r) {
    Antwort a;
    a.set("content-type", csv ? "text/csv; charset=utf-8" : "application/json; charset=utf-8");
    a.set("cache-control", "no-store");
    a.body = std::move(*r);
    return a;
  }
  switch (r.error().code()) {
    case ErrorCode::invalid:
      return error_response(400, "bad_request", r.error().text());
    case ErrorCode::not_found:
      return error_response(404, "not_found", i18n::tr("Diese Session gibt es nicht", "This session does not exist"));
    default:
      return error_response(500, "error", r.error().message());
  }
}

}  // namespace

std::string write_json_rows(const ExportTable& t, bool indented) {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& row : t.rows) {
    nlohmann::json o = nlohmann::json::object();
    for (std::size_t i = 0; i < t.columns.size() && i < row.size(); ++i) o[t.columns[i]] = cell_to_json(row[i]);
    rows.push_back(std::move(o));
  }
  return rows.dump(indented ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string write_csv(const ExportTable& t) {
  std::string out;
  out.reserve(t.rows.size() * t.columns.size() * 6);
  const Neutralise neutralise = csv_header(out, t.columns);
  for (const auto& row : t.rows) csv_row(out, row, neutralise);
  return out;
}

boost::asio::awaitable<Antwort> table_handler(std::shared_ptr<Dienst> d, std::string tabelle, Query query, Anfrage a) {
  std::optional<std::string> probe;
  if (auto it = query.find("probe"); it != query.end()) probe = it->second;
  auto checked = check_access(*d, a, probe);
  if (auto* refusal = std::get_if<Antwort>(&checked)) co_return std::move(*refusal);
  const Zugang z = std::get<Zugang>(checked);

  Auftrag job;
  if (tabelle != "sessions" && tabelle != "fragen" && tabelle != "antworten") {
    job.kennzahlen = rohdaten::kennzahlen::parse_table_name(tabelle);
    if (!job.kennzahlen)
      co_return error_response(404, "not_found",
                               i18n::tr("Unbekannte Tabelle; es gibt sessions, fragen, antworten, fragen-kennzahlen, "
                                        "themen und bilanz",
                                        "Unknown table; there are sessions, fragen, antworten, fragen-kennzahlen, "
                                        "themen and bilanz"));
    if (*job.kennzahlen != "bilanz" && (query.contains("session_id") || query.contains("session")))
      co_return error_response(
          400, "bad_request",
          i18n::tr("fragen-kennzahlen und themen rechnen über einen Zeitraum: von, bis, tage, kurs oder thema statt "
                   "session_id",
                   "fragen-kennzahlen and themen are computed over a period: use von, bis, tage, kurs or thema "
                   "instead of session_id"));
  }
  if (auto it = query.find("format"); it != query.end()) {
    if (it->second == "csv")
      job.csv = true;
    else if (it->second != "json")
      co_return error_response(400, "bad_request", i18n::tr("format: json oder csv", "format: json or csv"));
  }
  auto parsed = parse_query(query);
  if (!parsed) co_return error_response(400, "bad_request", parsed.error().message());
  job.abfrage = std::move(*parsed);
  job.datenbank = d->db_pfad;
  job.tabelle = tabelle;
  job.probe = probe.has_value();
  job.identitaet.installation_id = d->installation_id();
  // The user's own name is not kept anywhere the tables could take it from.
  job.identitaet.user_name = {};
  job.anonym = z.anonym;
  job.beispiele = z.beispiele;
  job.mindestgroesse = z.mindestgroesse;
  job.rundung = z.rundung;
  const bool csv = job.csv;
  // Every input of the job, each with its length so that no two differ in one text; the
  // probe's token is spent already and changes nothing.
  std::string key;
  auto add = [&key](std::string_view part) {
    key += std::to_string(part.size());
    key += ':';
    key += part;
  };
  add(tabelle);
  for (const auto& [name, value] : query) {
    add(name);
    add(name == "probe" ? std::string_view() : std::string_view(value));
  }
  for (const std::string& part : {job.identitaet.installation_id, i18n::current_lang(), std::to_string(job.anonym),
                                  std::to_string(job.beispiele), std::to_string(job.mindestgroesse),
                                  std::to_string(static_cast<int>(job.rundung)), job.datenbank.string()})
    add(part);
  Result<std::string> out = fail(AppError::invalid(""));
  try {
    job.key = std::move(key);
    Shared shared = co_await run_shared(std::move(job));
    if (shared->thrown) std::rethrow_exception(shared->thrown);
    // Half a million answers are some hundred megabytes: taken when no other request
    // shares them.
    if (shared.use_count() == 1)
      out = std::move(shared->text);
    else
      out = shared->text;
  } catch (const std::exception& e) {
    co_return error_response(500, "error", e.what());
  } catch (...) {
    co_return error_response(500, "error", "internal error");
  }
  co_return answer_of(std::move(out), csv);
}

}  // namespace hw::api
