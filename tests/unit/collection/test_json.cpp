/*
 * Checks that looking up a member of a JSON value works only on objects and tells a missing member
 * from one that holds null. A table runs each lookup by reference, by pointer and through the
 * variant that falls back to null, and compares the answers. A second test feeds one lookup's
 * result into the next.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "collection/json.hpp"

namespace {

using quorvel::collection::find_member;
using quorvel::collection::Json;
using quorvel::collection::member_or_null;

TEST(FindMember, OnlyObjectsHaveMembers) {
  const Json object = {{"a", 1}, {"n", nullptr}, {"o", {{"b", "x"}}}};
  struct Case {
    const char* name;
    Json value;
    const char* key;
    std::optional<Json> found;  // nullopt: no member
  };
  const std::vector<Case> cases = {
      {"present", object, "a", Json(1)},
      {"present and null", object, "n", Json(nullptr)},
      {"absent", object, "b", std::nullopt},
      {"key compared byte for byte", object, "A", std::nullopt},
      {"empty key", object, "", std::nullopt},
      {"array", Json::array({"a"}), "a", std::nullopt},
      {"string", Json("a"), "a", std::nullopt},
      {"null", Json(nullptr), "a", std::nullopt},
      {"empty object", Json::object(), "a", std::nullopt},
  };
  for (const Case& c : cases) {
    const Json* member = find_member(c.value, c.key);
    const Json* through_pointer = find_member(&c.value, c.key);
    // Addresses are compared, so both overloads must point at the same stored member, not at equal
    // copies.
    EXPECT_EQ(member, through_pointer) << c.name;
    if (c.found) {
      ASSERT_NE(member, nullptr) << c.name;
      EXPECT_EQ(*member, *c.found) << c.name;
      EXPECT_EQ(&member_or_null(c.value, c.key), member) << c.name;
    } else {
      EXPECT_EQ(member, nullptr) << c.name;
      // Here a missing member looks just like the \"present and null\" case; the null pointer from
      // find_member is what tells them apart.
      EXPECT_TRUE(member_or_null(c.value, c.key).is_null()) << c.name;
    }
  }
}

TEST(FindMember, ChainsFindNothingBelowAMissingValue) {
  const Json object = {{"o", {{"b", "x"}}}};
  const Json* inner = find_member(find_member(object, "o"), "b");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(*inner, "x");
  EXPECT_EQ(find_member(find_member(object, "missing"), "b"), nullptr);
  EXPECT_EQ(find_member(static_cast<const Json*>(nullptr), "b"), nullptr);
  EXPECT_TRUE(member_or_null(member_or_null(object, "missing"), "b").is_null());
}

}  // namespace
