// A file database with one question in one open session, as the live benchmarks need it:
// the store, the map of session-question rows the store writer is given, and the session id.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "live/store_writer.hpp"
#include "store/core/store.hpp"

namespace hw::bench {

struct LiveSession {
  std::shared_ptr<store::Store> store;
  std::shared_ptr<live::SqRowMap> sq_rows;
  std::int64_t session = 0;
};

// Question 1 of type `qtype` in a session with join code `code`; exits on a failure.
inline LiveSession open_live_session(const std::filesystem::path& file, std::string_view qtype, std::string_view code) {
  auto fail = [](std::string_view what, const std::string& why) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(), why.c_str());
    std::exit(1);
  };
  auto opened = store::Store::open(file);
  if (!opened) fail("open", opened.error().message);
  LiveSession s{std::shared_ptr<store::Store>(std::move(*opened)), std::make_shared<live::SqRowMap>(), 0};
  auto made = s.store->with_lock([&](store::Connection& c) -> store::DbResult<void> {
    if (auto r = c.execute("INSERT INTO questions (id, qtype, title, tags, created_at, updated_at) "
                           "VALUES (1, ?1, 'Q', '', datetime('now'), datetime('now'))",
                           std::string(qtype));
        !r)
      return std::unexpected(r.error());
    if (auto r = c.execute("INSERT INTO sessions (join_mode, join_code, started_at) "
                           "VALUES ('anonymous', ?1, datetime('now'))",
                           std::string(code));
        !r)
      return std::unexpected(r.error());
    s.session = c.last_insert_rowid();
    if (auto r = c.execute("INSERT INTO session_questions (session_id, question_id, sort_order) VALUES (?1, 1, 0)",
                           s.session);
        !r)
      return std::unexpected(r.error());
    s.sq_rows->insert(1, c.last_insert_rowid());
    return {};
  });
  if (!made) fail("session", made.error().message);
  return s;
}

}  // namespace hw::bench
