#pragma once

// What every test unit sees first: the test framework, the JSON library and the guard
// against comparing a text with a JSON value. It is the test targets' precompiled header,
// or is included on the command line where a compiler cache is used.
#include <expected>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json_compare.hpp"
