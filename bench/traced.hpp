// The command table on a store of a benchmark's file, and the statements one call runs
// as SQLite saw them (bound values written in), so that a benchmark can set a command
// beside its own SQL.
#pragma once

#include <sqlite3.h>

#include <future>
#include <mutex>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatch.hpp"
#include "commands/table.hpp"
#include "raw_sqlite.hpp"

namespace hw::bench {

inline commands::Answer call(commands::Dispatcher& d, const std::string& name, const std::string& args) {
  std::promise<commands::Answer> done;
  auto p = commands::Payload::json(args);
  if (!p) bench::die(p.error());
  commands::Invocation inv{name, std::move(*p), "cockpit", [&](commands::Answer a) { done.set_value(std::move(a)); }};
  if (!d.invoke(std::move(inv))) bench::die("unknown command " + name);
  auto a = done.get_future().get();
  if (!a.ok) bench::die(name + ": " + a.json);
  return a;
}

// The command table on its own store of the file, as the process has it.
struct Commands {
  explicit Commands(const std::filesystem::path& file) : store(bench::open_store(file)) { states.manage(store); }
  std::shared_ptr<store::Store> store;
  commands::Table table = commands::build_table();
  commands::States states;
  commands::Dispatcher d{table, states};
};

// The statements one call ran, as SQLite saw them: their own text with the bound values
// written in. Trigger programs and the statements a virtual table runs on its shadow
// tables (FTS5: they name 'main'.'<table>') are part of the statement that fired them,
// so they are not listed apart.
using Trace = std::vector<std::string>;

// Where the statements of the call being traced go; none between calls. A connection
// opened during a call (the statistics' readers open read-only ones of their own) is
// traced as well, and stays harmless after it.
struct Tracing {
  std::mutex mutex;
  Trace* into = nullptr;
};
inline Tracing& tracing() {
  static Tracing t;
  return t;
}

inline int on_statement(unsigned type, void*, void* p, void* x) {
  if (type != SQLITE_TRACE_STMT) return 0;
  const std::string_view text = static_cast<const char*>(x);
  if (text.starts_with("--") || text.find("'main'.'") != std::string_view::npos) return 0;
  std::lock_guard lock(tracing().mutex);
  if (tracing().into == nullptr) return 0;
  char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(p));
  if (!expanded) bench::die("cannot expand a traced statement");
  tracing().into->emplace_back(expanded);
  sqlite3_free(expanded);
  return 0;
}

inline int trace_new_connection(sqlite3* db, const char**, const void*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, on_statement, nullptr);
  return SQLITE_OK;
}

// The statements the command `name` runs for `args`, on every connection, taken on a twin
// store (its file in the same state as the measured one) so that tracing costs the
// measured calls nothing. The measured calls' own new connections call the hook, which
// writes nothing while no call is traced.
inline Trace trace_call(Commands& twin, const std::string& name, const std::string& args) {
  static const bool hooked = [] {
    return sqlite3_auto_extension(reinterpret_cast<void (*)()>(&trace_new_connection)) == SQLITE_OK;
  }();
  if (!hooked) bench::die("cannot trace new connections");
  Trace t;
  auto set = [&](bool on) {
    {
      std::lock_guard lock(tracing().mutex);
      tracing().into = on ? &t : nullptr;
    }
    auto r = twin.store->with_lock([&](store::Connection& c) -> hw::Result<void> {
      sqlite3_trace_v2(c.get(), SQLITE_TRACE_STMT, on_statement, nullptr);
      return {};
    });
    if (!r) bench::die("trace", r.error().message());
  };
  set(true);
  (void)call(twin.d, name, args);
  set(false);
  return t;
}

}  // namespace hw::bench
