// Processors of the benchmarks: lists as taskset takes them, a thread moved to a set for
// a while (so that the threads it starts meanwhile run there), and the process's time.
#pragma once

#include <sched.h>
#include <sys/resource.h>

#include <string>
#include <string_view>
#include <vector>

namespace hw::bench {

// A processor list as taskset takes it ("9,13-14").
inline std::vector<int> parse_cpus(std::string_view text) {
  std::vector<int> out;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string item(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    const auto dash = item.find('-');
    const int from = std::stoi(item.substr(0, dash));
    const int to = dash == std::string::npos ? from : std::stoi(item.substr(dash + 1));
    for (int c = from; c <= to; ++c) out.push_back(c);
  }
  return out;
}

inline std::string cpu_list(const std::vector<int>& cpus) {
  std::string out;
  for (int c : cpus) out += (out.empty() ? "" : ",") + std::to_string(c);
  return out;
}

inline cpu_set_t cpu_set_of(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  return set;
}

// Processor time of this process so far, every thread (ended ones too), in ms.
inline double process_cpu_ms() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

// The calling thread on `cpus` (none: where it was) until the end of the scope.
class ThreadOnCpus {
 public:
  explicit ThreadOnCpus(const cpu_set_t* cpus) {
    if (cpus == nullptr || ::sched_getaffinity(0, sizeof before_, &before_) != 0) return;
    moved_ = ::sched_setaffinity(0, sizeof *cpus, cpus) == 0;
  }
  ~ThreadOnCpus() {
    if (moved_) ::sched_setaffinity(0, sizeof before_, &before_);
  }
  ThreadOnCpus(const ThreadOnCpus&) = delete;
  ThreadOnCpus& operator=(const ThreadOnCpus&) = delete;

 private:
  cpu_set_t before_{};
  bool moved_ = false;
};

}  // namespace hw::bench
