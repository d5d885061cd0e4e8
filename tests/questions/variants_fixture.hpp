// A fresh in-memory store with one-line SQL helpers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "store/core/sqlite.hpp"
#include "store/core/store.hpp"

namespace hw::test {

// Gives each test its own in-memory store and reaches the database through with_lock, which hands
// the callback the connection. sql fails the test on an error, while text and integer fold a
// failed query and a missing value into one sentinel.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = store::Store::open_in_memory();
    // A fatal failure here keeps the test body from running, so no test touches a null store_.
    ASSERT_TRUE(s) << s.error().message;
    store_ = std::move(*s);
  }
  void sql(const std::string& text) {
    auto r = store_->with_lock([&](store::Connection& c) { return c.exec(text); });
    // ASSERT leaves this helper only; the calling test goes on with its next line.
    ASSERT_TRUE(r) << text << ": " << r.error().message;
  }
  std::string text(const std::string& q) {
    auto r = store_->with_lock([&](store::Connection& c) { return c.query_value<std::string>(q); });
    return r && *r ? **r : std::string("<none>");
  }
  std::int64_t integer(const std::string& q) {
    auto r = store_->with_lock([&](store::Connection& c) { return c.query_value<std::int64_t>(q); });
    // A query whose real result can be -1 can't be told from a failed one.
    return r && *r ? **r : -1;
  }
  template <class F>
  auto locked(F&& f) {
    return store_->with_lock(std::forward<F>(f));
  }

  std::unique_ptr<store::Store> store_;
};

}  // namespace hw::test
