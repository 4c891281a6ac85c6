// The timeline page: who finishes each phase last, the encoding of its data
// and the page as a whole (self-contained, labels escaped).
#include "views/timeline_page.hpp"

#include <gtest/gtest.h>

#include <string>

#include "cycle_samples.hpp"

namespace quarn_inspect {
namespace {

using quarn_package::CycleSample;
using quarn_package::ProfileReport;
using quarn_package::ProfileStep;
using quarn_package::ProfileStepKind;
using quarn_package::TileProfile;

CycleSample sample(std::uint32_t phase, std::string operation, std::uint32_t start, std::uint32_t end) {
  return test::cycle_sample(phase, ProfileStepKind::Compute, start, end, std::move(operation));
}

// Phase 0 ends last on the second tile, phase 1 on both at once (the first
// tile wins), phase 2 only on the first, wrapping its 32-bit counter.
ProfileReport report() {
  return ProfileReport{
      .clock_hz = 1000000000,
      .tiles = {
          TileProfile{.physical_tile = 0,
                      .samples = {sample(0, "a", 10, 50), sample(1, "b", 50, 70), sample(1, "c", 70, 90),
                                  sample(2, "</script><b>", 0xFFFFFFF0, 0x10)}},
          TileProfile{.physical_tile = 2, .samples = {sample(0, "a", 10, 60), sample(1, "b", 60, 90)}}}};
}

TEST(TimelinePage, LastToFinishEachPhase) {
  const auto finishes = last_to_finish(quarn_host::timeline_rows(report()));
  EXPECT_EQ(finishes, (std::vector<PhaseFinish>{
                          {.phase = 0, .tile = 1, .first_cycle = 10, .end_cycle = 60},
                          {.phase = 1, .tile = 0, .first_cycle = 50, .end_cycle = 90},
                          {.phase = 2, .tile = 0, .first_cycle = 0xFFFFFFF0, .end_cycle = 0x100000010}}));
  EXPECT_TRUE(last_to_finish(quarn_host::timeline_rows(ProfileReport{})).empty());
}

TEST(TimelinePage, Leb128Base64) {
  struct Case {
    std::vector<std::uint64_t> values;
    const char* text;
  };
  // 0 -> 00; 127 -> 7f; 128 -> 80 01; 300 -> ac 02; 2^35 -> 80 80 80 80 80 01.
  const Case cases[] = {
      {{}, ""}, {{0}, "AA=="}, {{127, 128}, "f4AB"}, {{300}, "rAI="}, {{std::uint64_t{1} << 35}, "gICAgIAB"}};
  for (const auto& c : cases) EXPECT_EQ(leb128_base64(c.values), c.text);
}

TEST(TimelinePage, SelfContainedWithLabelsEscaped) {
  const std::string page = timeline_html(
      report(), TimelinePageOptions{.title = "t <1>", .source = "", .simulated = true, .extra_html = {}});
  EXPECT_NE(page.find("<title>t &lt;1&gt;</title>"), std::string::npos);
  EXPECT_NE(page.find("Content-Security-Policy\" content=\"default-src 'none'"), std::string::npos);
  EXPECT_NE(page.find("<canvas id=\"timeline\""), std::string::npos);
  EXPECT_NE(page.find("2 tiles, 6 samples"), std::string::npos);
  EXPECT_NE(page.find("the profile is simulated"), std::string::npos);
  // The legend and the script take the kinds' colours from kinds.json.
  EXPECT_NE(page.find("<span class=\"swatch\" style=\"background:#4e79a7\"></span>compute"),
            std::string::npos);
  EXPECT_NE(page.find("<script type=\"application/json\" id=\"step-kinds\">"), std::string::npos);
  // The label cannot close the data's script element, nothing is fetched.
  EXPECT_EQ(page.find("</script><b>"), std::string::npos);
  EXPECT_NE(page.find("\\u003c/script>\\u003cb>"), std::string::npos);
  for (const char* fetched : {"http:", "https:", " src=", "fetch(", "XMLHttpRequest", "import("})
    EXPECT_EQ(page.find(fetched), std::string::npos) << fetched;

  const std::string empty = timeline_html(ProfileReport{}, TimelinePageOptions{});
  EXPECT_NE(empty.find("The profile has no samples."), std::string::npos);
  EXPECT_EQ(empty.find("<script"), std::string::npos);
}

}  // namespace
}  // namespace quarn_inspect
