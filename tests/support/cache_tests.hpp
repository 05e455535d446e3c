#pragma once
// Small helpers shared by the cache reader tests.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "collection/bytes.hpp"

namespace quorvel::test {

// A hand-made file of tests/fixtures/caches.
inline collection::ByteString read_cache_fixture(const std::string& name) {
  std::ifstream in(std::string(QUORVEL_FIXTURES_DIR) + "/caches/" + name, std::ios::binary);
  EXPECT_TRUE(in.is_open()) << name;
  return collection::ByteString(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The message of a failed result, or a marker that cannot equal any message.
template <class Result>
std::string error_of(const Result& result) {
  return result.has_value() ? std::string("<no error>") : std::string(result.error());
}

// Names parameterised cases after their `name` member.
struct CaseName {
  template <class Param>
  std::string operator()(const testing::TestParamInfo<Param>& info) const {
    return info.param.name;
  }
};

}  // namespace quorvel::test
