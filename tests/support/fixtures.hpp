#pragma once

// Where the test fixtures lie. The path is linked in from one generated unit, so that no
// test unit's compile line holds the checkout's path and the compiler cache can share them.
namespace hw::test {
const char* fixtures_dir();
}

#define HW_TEST_FIXTURES ::hw::test::fixtures_dir()
