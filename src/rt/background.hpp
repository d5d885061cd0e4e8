// The program's worker threads on a laptop that also draws the cockpit: they run as
// background work for the scheduler (SCHED_BATCH), so that a thread of theirs that
// wakes does not take the processor from the page's main thread in the middle of a
// frame; it runs once that thread's slice ends or a processor is free, and keeps its
// full share of the processors (during a burst of answers the live page's main thread
// lost a third of its time to their wake-ups).
#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace hw::rt {

// Makes the calling thread one of those (threads it starts inherit it); false when the
// system refused, which leaves the thread as it was.
bool run_as_background_thread() noexcept;

// The same for the one thread of a pool of one (from inside it: asio starts its threads).
inline void run_as_background(boost::asio::thread_pool& pool_of_one) {
  boost::asio::post(pool_of_one, [] { run_as_background_thread(); });
}

}  // namespace hw::rt
