// The export's arguments as the strict JSON reader takes them: a statistics filter
// (unknown keys skipped), and a scope, an object with exactly one of the keys
// `filter` (a filter), `session` (a session id) or `filter_session` ([filter, id]).
#pragma once

#include "json/json.hpp"
#include "rohdaten/rohdaten.hpp"

namespace hw::rohdaten {

const json::Record<StatsFilter>& json_record(json::tag<StatsFilter>);

}  // namespace hw::rohdaten

namespace hw::json {

template <>
struct Kind<rohdaten::Scope> {
  static bool read(Reader& r, rohdaten::Scope& v);
};

// Described as an object whose keys are all optional: the page's type cannot say
// "exactly one" without a union, and the reader refuses anything else.
template <>
struct ReadType<rohdaten::Scope> {
  static Type of(Schema& s);
};

}  // namespace hw::json
