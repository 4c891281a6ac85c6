// Phases as the comparison matches them: their names, and the labels of
// exchange phases.
#include "compare/phase_keys.hpp"

#include <gtest/gtest.h>

namespace quarn_inspect {
namespace {

TEST(ComparePhaseKeys, NamesPhases) {
  EXPECT_EQ(phase_key_name({12, "compute", "layer 0 mlp up"}), "phase 12 compute: layer 0 mlp up");
  EXPECT_EQ(phase_key_name({11, "exchange", "layer 0 mlp up"}), "phase 11 exchange → layer 0 mlp up");
  EXPECT_EQ(phase_key_name({3, "exchange", ""}), "phase 3 exchange");
  EXPECT_EQ(phase_key_name({3, "", ""}), "phase 3");
}

// An exchange takes the label of the next compute phase, whatever it had; one
// that no compute phase follows has none.
TEST(ComparePhaseKeys, LabelsExchangesByWhatTheyFeed) {
  std::vector<PhaseKey> keys{{0, "exchange", "stale"}, {1, "compute", "q"},    {2, "exchange", ""},
                             {3, "exchange", ""},      {4, "compute", "norm"}, {5, "exchange", "stale"},
                             {6, "", "kept"}};
  label_exchanges(keys);
  std::vector<std::string> labels;
  for (const auto& key : keys) labels.push_back(key.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"q", "q", "norm", "norm", "norm", "", "kept"}));
}

}  // namespace
}  // namespace quarn_inspect
