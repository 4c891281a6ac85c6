/*
 * Pins how named values become profile metadata text and how the profile records behave as plain
 * values. One function, profile_metadata, takes integers, booleans and strings and stores each as
 * a string, so the argument's type decides the rendering. The records test fixes the numeric
 * values of the step kinds and shows that a copied step owns its metadata.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <quarn/quarn.hpp>
#include <string>
#include <string_view>

namespace {

using quarn_package::ProfileMetadata;
using quarn_package::ProfileStep;
using quarn_package::ProfileStepKind;
using quarn_runtime::profile_metadata;
using quarn_runtime::ProfileBoundary;

TEST(ProfileMetadata, RendersUnsignedIntegersAsDecimal) {
  EXPECT_EQ(profile_metadata("alignment", std::uint32_t{32}), (ProfileMetadata{"alignment", "32"}));
  // An 8-bit integer is usually a character type, so it has to be rendered as a number or 6 would
  // come out as a control character.
  EXPECT_EQ(profile_metadata("workers", std::uint8_t{6}).value, "6");
  EXPECT_EQ(profile_metadata("index", std::uint64_t{0}).value, "0");
  EXPECT_EQ(profile_metadata("tile", std::uint16_t{1471}).value, "1471");
  // This is the largest 64-bit value; passing through a signed type would turn it into -1.
  EXPECT_EQ(profile_metadata("bytes", std::uint64_t{18446744073709551615u}).value, "18446744073709551615");
  const std::uint32_t by_reference = 7;
  const std::uint32_t& reference = by_reference;
  EXPECT_EQ(profile_metadata("n", reference).value, "7");
}

// A literal decays to a pointer, and C++ prefers the built-in pointer-to-bool conversion over a
// user-defined one to a string class, so a plain bool overload would render it as "true".
TEST(ProfileMetadata, RendersBooleansAndStrings) {
  EXPECT_EQ(profile_metadata("active", false).value, "false");
  EXPECT_EQ(profile_metadata("active", true).value, "true");
  // A string literal stays a string, never a boolean.
  EXPECT_EQ(profile_metadata("role", "inner-block").value, "inner-block");
  EXPECT_EQ(profile_metadata("role", "").value, "");
  EXPECT_EQ(profile_metadata("role", std::string_view("x")).value, "x");
  std::string owned = "owned";
  EXPECT_EQ(profile_metadata(std::string("name"), owned), (ProfileMetadata{"name", "owned"}));
}

TEST(ProfileRecords, DefaultsKindsAndDeepCopies) {
  EXPECT_EQ(ProfileBoundary{}, (ProfileBoundary{.after_sync = false, .after_step = false}));
  // Reordering the enumerators would change these numbers even though code using the names would
  // still compile.
  EXPECT_EQ(static_cast<int>(ProfileStepKind::Synchronization), 2);
  EXPECT_EQ(static_cast<int>(ProfileStepKind::Exchange), 0);
  EXPECT_EQ(static_cast<int>(ProfileStepKind::Idle), 3);
  EXPECT_EQ(static_cast<int>(ProfileStepKind::Compute), 1);
  EXPECT_NE(ProfileStepKind::Compute, ProfileStepKind::Idle);
  EXPECT_EQ(to_string(ProfileStepKind::Synchronization), "Synchronization");
  EXPECT_EQ(to_string(quarn_runtime::ProfileGranularity::Step), "Step");

  const ProfileStep source{
      .operation = "op", .kind = ProfileStepKind::Compute, .metadata = {profile_metadata("label", "a")}};
  // Both an edit of an existing entry and an append are tried, because shared storage could show
  // through either one.
  ProfileStep copy = source;
  copy.metadata[0].value = "b";
  copy.metadata.push_back(profile_metadata("extra", true));
  EXPECT_EQ(source.metadata.size(), 1u);
  EXPECT_EQ(source.metadata[0].value, "a");
}

}  // namespace
