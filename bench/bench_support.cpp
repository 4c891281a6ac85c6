#include "bench_support.hpp"

#include <map>
#include <memory>
#include <utility>

namespace quarn_bench {

const quarn_sample::SampleGraph& sample(std::uint32_t layers) {
  static std::map<std::uint32_t, std::unique_ptr<const quarn_sample::SampleGraph>> samples;
  auto& slot = samples[layers];
  if (!slot) {
    quarn_sample::SampleOptions options;
    options.layers = layers;
    slot = std::make_unique<const quarn_sample::SampleGraph>(quarn_sample::make_sample_graph(options));
  }
  return *slot;
}

namespace {
std::vector<Comparison>& comparison_list() {
  static std::vector<Comparison> list;
  return list;
}
}  // namespace

void add_comparison(Comparison comparison) { comparison_list().push_back(std::move(comparison)); }

const std::vector<Comparison>& comparisons() { return comparison_list(); }

}  // namespace quarn_bench
