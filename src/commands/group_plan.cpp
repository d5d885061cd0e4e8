// Planning group work in the running session: new groups over several rounds, a
// saved arrangement of the course, and the end of the group phase.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/async.hpp"
#include "commands/table.hpp"
#include "live/group_plan.hpp"
#include "live/manager.hpp"

namespace hw::commands {

namespace {
template <class T>
using Task = boost::asio::awaitable<T>;
using OU = std::optional<std::uint32_t>;
using OS = std::optional<std::string>;
}  // namespace

void add_group_plan_commands(Table& t) {
  t.add(async("session_groups_plan", {"mgr", "nGroups", "groupSize", "rounds", "scope"},
              [](live::SessionManager& mgr, OU n_groups, OU group_size, OU rounds,
                 OS scope) -> Task<Result<nlohmann::json>> {
                live::GroupsPlanArgs a{n_groups, group_size, rounds, std::move(scope)};
                auto r = co_await live::session_groups_plan(mgr, std::move(a));
                co_return r;
              }));

  t.add(async("session_groups_from_set", {"mgr", "setId", "scope"},
              [](live::SessionManager& mgr, std::int64_t set_id, OS scope) -> Task<Result<nlohmann::json>> {
                auto r = co_await live::session_groups_from_set(mgr, set_id, std::move(scope));
                co_return r;
              }));

  t.add(async("session_groups_end", {"mgr"}, [](live::SessionManager& mgr) -> Task<Result<void>> {
    auto r = co_await live::session_groups_end(mgr);
    co_return r;
  }));
}

}  // namespace hw::commands
