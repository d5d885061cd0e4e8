// The exit-ticket template: three fixed closing questions (a scale and two open ones),
// found anywhere in the question bank or created in a top-level topic "Vorlagen" /
// "Templates".
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace hw::store {

class Connection;

namespace vorlagen {

// The ids of the three template questions in their fixed order, creating the missing
// ones (base language English when `lang` is exactly "en", else German). Opens no
// transaction: what was created before an error stays and is found again next time.
// Runs on the locked connection.
Result<std::vector<std::int64_t>> exit_ticket(Connection& conn, std::string_view lang);

}  // namespace vorlagen
}  // namespace hw::store
