// The frame of every page: the policy, the embedded assets as they are
// written into a page, and the table of step kinds from kinds.json.
#include "views/page_shell.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quarn/package/profile.hpp"
#include "views/assets.hpp"

namespace quarn_inspect {
namespace {

// Checks the frame that pages share: the head with its style and content policy, the script
// elements, the JSON data blocks and the table of step kinds. These parts depend on each other,
// because the policy admits scripts only by hash and each script must therefore reach the page
// exactly as it was hashed. Data travels in separate JSON elements, which must not be able to end
// early.
TEST(PageShell, StartHasCharsetPolicyTitleAndStyle) {
  const std::string page = page_start("a <b> & c", "h1{color:red}\n");
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n", 0), 0u);
  EXPECT_NE(page.find("<title>a &lt;b&gt; &amp; c</title>"), std::string::npos);
  // The base style, then the page's own.
  const auto base = page.find(assets::page_css().text);
  ASSERT_NE(base, std::string::npos);
  // The page's own style must start right where the base style ends. Coming later, its rules win
  // over base rules of equal weight.
  EXPECT_EQ(page.find("h1{color:red}\n</style>\n</head>\n<body>\n"), base + assets::page_css().text.size());

  const auto policy_at = page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"");
  ASSERT_NE(policy_at, std::string::npos);
  const std::string policy = page.substr(policy_at, page.find('>', policy_at) - policy_at);
  EXPECT_NE(policy.find("default-src 'none'; script-src 'sha256-"), std::string::npos) << policy;
  EXPECT_NE(policy.find("form-action 'none'"), std::string::npos);
  // Scripts only by hash: every embedded one, nothing inline or evaluated.
  const auto scripts_at = policy.find("script-src");
  // Cuts out the script-src directive up to its semicolon, so that the search for "unsafe" says
  // nothing about the other directives.
  const std::string scripts = policy.substr(scripts_at, policy.find(';', scripts_at) - scripts_at);
  EXPECT_EQ(scripts.find("unsafe"), std::string::npos) << scripts;
  for (const auto& script : assets::scripts()) {
    EXPECT_TRUE(script.name.ends_with(".js")) << script.name;
    EXPECT_NE(scripts.find(script.csp_hash), std::string::npos) << script.name;
  }
  EXPECT_EQ(page_end(), "</body>\n</html>\n");
}

// A browser hashes everything between the tags. Even one added newline there would change the hash
// and block the script; the newline after the closing tag lies outside.
TEST(PageShell, ScriptsAreWrittenByteForByte) {
  const auto script = assets::page_util_js();
  EXPECT_EQ(script_element(script), "<script>" + std::string(script.text) + "</script>\n");
  EXPECT_NE(script.text.find("const QuarnPage ="), std::string::npos);
  // A hash is base64 of 32 bytes: 43 characters and one "=".
  EXPECT_EQ(script.csp_hash.size(), std::string("'sha256-'").size() + 44);
  EXPECT_TRUE(script.csp_hash.starts_with("'sha256-") && script.csp_hash.ends_with("='"));
}

TEST(PageShell, DataBlockCannotEndItsElement) {
  EXPECT_EQ(json_data_block("d", R"({"a":"</script><b>","b":[1,2]})"),
            "<script type=\"application/json\" "
            "id=\"d\">{\"a\":\"\\u003c/script>\\u003cb>\",\"b\":[1,2]}</script>\n");
}

// The table is indexed by the numeric value of the step kind, so an entry out of order would give
// a kind the wrong name and colour.
TEST(PageShell, StepKindsAreTheProfileKindsInNumberOrder) {
  const auto kinds = assets::step_kinds();
  // The sizes must agree before the loop uses kind values as indexes.
  ASSERT_EQ(kinds.size(), quarn_package::PROFILE_STEP_KIND_NAMES.size());
  for (const auto& [kind, name] : quarn_package::PROFILE_STEP_KIND_NAMES) {
    const auto& style = kinds[static_cast<std::size_t>(kind)];
    EXPECT_EQ(style.kind, name);
    EXPECT_FALSE(style.label.empty());
    // Seven characters are "#" and six hex digits.
    EXPECT_EQ(style.colour.size(), 7u);
  }
  EXPECT_EQ(kinds[static_cast<std::size_t>(quarn_package::ProfileStepKind::Compute)].colour, "#4e79a7");
}

}  // namespace
}  // namespace quarn_inspect
