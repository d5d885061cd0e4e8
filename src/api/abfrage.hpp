// The query of a table request: its eleven parameters, their checks and messages, and
// the resolution of names and relative days into the export's scope. Parsing is pure;
// the resolution runs on the table job's read-only connection.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rohdaten/rohdaten.hpp"

namespace hw::store {
class Connection;
}

namespace hw::api {

struct Letzte {
  bool operator==(const Letzte&) const = default;
};
struct Heute {
  bool operator==(const Heute&) const = default;
};
struct Gestern {
  bool operator==(const Gestern&) const = default;
};
// A session id, the latest session of the other parameters, or today's sessions.
using SessionAuswahl = std::variant<std::int64_t, Letzte, Heute>;
// Today, yesterday, or a day "JJJJ-MM-TT".
using Datum = std::variant<Heute, Gestern, std::string>;

struct Abfrage {
  std::optional<std::int64_t> tage;
  std::optional<std::int64_t> kurs_id;
  std::optional<std::int64_t> thema_id;
  std::optional<SessionAuswahl> session;
  std::optional<std::string> kurs;
  std::optional<std::string> thema;
  std::optional<Datum> von;
  std::optional<Datum> bis;
};

using Query = std::map<std::string, std::string>;

// The parsed query, or an `invalid` error with the first fault's text (German only).
Result<Abfrage> parse_query(const Query& q);

// The scope of the request on `c`; an `invalid` error with the fault's text when a name
// does not resolve or a query fails.
Result<rohdaten::Scope> resolve_filter(store::Connection& c, const Abfrage& a, bool include_samples);

// The id of the one course or topic of that name (letter case ignored; active topics
// before archived ones), or an `invalid` error saying why not.
Result<std::int64_t> resolve_name(store::Connection& c, bool topics, std::string_view name);

// The local day `n` days before today, "JJJJ-MM-TT", by the database's clock; a failed
// query is an `invalid` error with the database's text.
Result<std::string> sql_date(store::Connection& c, std::uint64_t n);

}  // namespace hw::api
