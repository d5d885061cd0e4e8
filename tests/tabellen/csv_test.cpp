#include "util/csv.hpp"
#include <gtest/gtest.h>
TEST(Csv, Placeholder) { EXPECT_EQ(hw::util::csv::sniff_delimiter("a;b"), ';'); }
