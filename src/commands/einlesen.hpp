// Readings of the user's files and texts for previews and imports run on the blocking
// pool, where they hold up no other command (a 30 MB text took a minute, a named pipe
// for ever); they report how far they are as "import://fortschritt" and stop when
// `import_abbrechen` is called after they began.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

#include <boost/asio/awaitable.hpp>

#include "json/write.hpp"
#include "rt/blocking.hpp"
#include "util/fortschritt.hpp"

namespace hw::live {
class EventSink;
}

namespace hw::commands {

// "import://fortschritt": how far the running reading is; `total` 0 when not known.
struct EinleseFortschritt {
  std::int64_t done = 0;
  std::int64_t total = 0;
};

namespace einlesen {

// Where the progress goes: the shell's sink while it lives.
void set_sink(std::weak_ptr<live::EventSink> sink);
// The watch of a reading begun now.
util::fortschritt::Watch watch();
// Stops every reading begun before.
void cancel_all();

}  // namespace einlesen

// Runs `job` on the blocking pool under the watch of a reading begun now.
template <class F>
auto read_on_pool(F job) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  // Named: a temporary inside the awaited call would be destroyed twice (g++ 12).
  auto watched = [job = std::move(job), w = einlesen::watch()]() mutable {
    util::fortschritt::Scope scope(std::move(w));
    return job();
  };
  co_return co_await rt::run_blocking(std::move(watched));
}

}  // namespace hw::commands

namespace hw::json {

HW_JSON_RECORD(commands::EinleseFortschritt, "EinleseFortschritt", put("done", &T::done), put("total", &T::total));

}  // namespace hw::json
