#pragma once

// The library's precompiled header: the standard, JSON, formatting and Asio headers that
// most of its units reach through their own includes. Only outside headers belong here (a
// header of ours would rebuild every unit on each edit); each unit still includes what it
// uses, which the builds without it (a compiler cache, -DHW_PCH=OFF) check. Nothing that a
// unit configures with a macro of its own before including it (sqlite3.h: the trash's
// pre-update hook).
#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
