// The export's scope as the strict JSON reader takes it: an object with exactly one of
// the keys `filter` (a statistics filter), `session` (a session id) or `filter_session`
// ([filter, id]).
#pragma once

#include "json/json.hpp"
#include "rohdaten/rohdaten.hpp"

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
