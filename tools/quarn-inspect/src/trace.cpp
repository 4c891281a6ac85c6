/*
 * Renders a decoded profile as a Chrome trace and as a short text summary. chrome_trace puts
 * everything in process 0 with one thread per tile: a first pass over the tiles names and orders
 * the threads, a second adds one complete event per sample. report_summary walks the same samples
 * once to collect the totals and the candidates for its list of longest samples. Both take
 * durations from duration_cycles, so they agree on samples that cross a wrap of the 32-bit cycle
 * counter.
 */
#include "trace.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include "json.hpp"
#include "text_util.hpp"

namespace quarn_inspect {

namespace {

using quarn_package::CycleSample;
using quarn_package::ProfileReport;

// Unsigned subtraction gives the right length across one counter wrap: a start of 0xFFFFFFF0 and
// an end of 0x10 make 0x20, or 32 cycles.
std::uint32_t duration_cycles(const CycleSample& sample) { return sample.end_cycle - sample.start_cycle; }

// The clock must not be 0; chrome_trace raises it to at least 1 and report_summary skips the call.
// At 1 GHz, 500 cycles are 0.5 microseconds.
double microseconds(std::uint64_t cycles, std::uint64_t clock_hz) {
  return static_cast<double>(cycles) * 1e6 / static_cast<double>(clock_hz);
}

Json sample_arguments(const CycleSample& sample) {
  Json args = Json::object();
  std::map<std::string, unsigned> uses;
  // Gives each argument a key of its own, so that repeated names do not displace one another. The
  // second "a" becomes "a (2)"; if metadata already used that very name, an apostrophe is appended
  // until the key is free.
  const auto add = [&](const std::string& name, Json value) {
    const unsigned use = ++uses[name];
    std::string key = use == 1 ? name : name + " (" + std::to_string(use) + ")";
    while (args.contains(key)) key += "'";
    args.emplace(key, std::move(value));
  };
  // Metadata goes first and so keeps its plain names: an entry called "step.phase" turns the
  // step's own phase into "step.phase (2)".
  for (const auto& entry : sample.step.metadata) add(entry.name, entry.value);
  add("step.phase", sample.step.phase);
  add("step.epoch", sample.step.epoch);
  add("step.local_index", sample.step.local_index);
  if (!sample.step.kernel.empty()) add("step.kernel", sample.step.kernel);
  add("start_cycle", sample.start_cycle);
  add("end_cycle", sample.end_cycle);
  return args;
}

}  // namespace

Json chrome_trace(const ProfileReport& report, const TraceOptions& options) {
  // Only the time conversion uses this raised value; otherData below records the report's clock as
  // it is, 0 included.
  const std::uint64_t clock = std::max<std::uint64_t>(report.clock_hz, 1);
  Json events = Json::array();
  events.push_back(Json{{"name", "process_name"},
                        {"ph", "M"},
                        {"pid", 0},
                        {"tid", 0},
                        {"args", {{"name", options.simulated ? "carrow (simulated profile)" : "carrow"}}}});
  for (const auto& tile : report.tiles) {
    events.push_back(Json{{"name", "thread_name"},
                          {"ph", "M"},
                          {"pid", 0},
                          {"tid", tile.physical_tile},
                          {"args", {{"name", "tile " + std::to_string(tile.physical_tile)}}}});
    // Viewers that honour the sort index list the threads by physical tile number, whatever the
    // order of tiles in the report.
    events.push_back(Json{{"name", "thread_sort_index"},
                          {"ph", "M"},
                          {"pid", 0},
                          {"tid", tile.physical_tile},
                          {"args", {{"sort_index", tile.physical_tile}}}});
  }
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      // "X" is a complete event, holding start and duration together; the format expects both in
      // microseconds.
      events.push_back(Json{{"name", sample.step.operation},
                            {"cat", quarn_package::to_string(sample.step.kind)},
                            {"ph", "X"},
                            {"ts", microseconds(sample.start_cycle, clock)},
                            {"dur", microseconds(duration_cycles(sample), clock)},
                            {"pid", 0},
                            {"tid", tile.physical_tile},
                            {"args", sample_arguments(sample)}});
    }
  }
  Json other = Json::object();
  other.emplace("clock_hz", report.clock_hz);
  other.emplace("simulated", options.simulated);
  if (!options.source.empty()) other.emplace("source", options.source);
  Json trace = Json::object();
  trace.emplace("traceEvents", std::move(events));
  trace.emplace("displayTimeUnit", "ns");
  trace.emplace("otherData", std::move(other));
  return trace;
}

std::string chrome_trace_text(const ProfileReport& report, const TraceOptions& options) {
  return format_json(chrome_trace(report, options), 2);
}

std::string report_summary(const ProfileReport& report, bool simulated, std::size_t top) {
  std::string out;
  std::uint64_t samples = 0;
  bool any = false;
  std::uint32_t first = 0;
  std::uint64_t last = 0;
  std::map<std::string, std::uint64_t> cycles_by_kind;
  struct Longest {
    std::uint32_t cycles;
    std::uint32_t tile;
    // Points into `report`, which outlives this local list; the samples are not copied.
    const CycleSample* sample;
    std::size_t position;  // in the order read: breaks ties between equal cycles
  };
  std::vector<Longest> longest;
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      ++samples;
      const std::uint32_t cycles = duration_cycles(sample);
      if (!any || sample.start_cycle < first) first = sample.start_cycle;
      // Adds the duration in 64 bits instead of taking end_cycle, so a sample that wraps ends
      // beyond its start: 4294967280 plus 32 gives 4294967312.
      last = std::max<std::uint64_t>(last, std::uint64_t{sample.start_cycle} + cycles);
      any = true;
      // Tiles run side by side, so these sums can exceed the span printed above them.
      cycles_by_kind[quarn_package::to_string(sample.step.kind)] += cycles;
      longest.push_back({cycles, tile.physical_tile, &sample, longest.size()});
    }
  }
  out += std::string(simulated ? "simulated profile" : "profile") + ": " +
         std::to_string(report.tiles.size()) + " tiles, " + std::to_string(samples) + " samples, clock " +
         std::to_string(report.clock_hz) + " Hz\n";
  // Without samples there is no first or last cycle to report.
  if (!any) return out;
  const std::uint64_t span = last - first;
  out += "span: cycles " + std::to_string(first) + ".." + std::to_string(last) + " (" + std::to_string(span) +
         " cycles";
  if (report.clock_hz > 0) out += ", " + number(microseconds(span, report.clock_hz)) + " us";
  out += ")\n";
  out += "cycles by kind (all tiles):";
  for (const auto& [kind, cycles] : cycles_by_kind) out += " " + kind + " " + std::to_string(cycles) + ";";
  // Turns the last kind's ";" into the line end; a sample was seen, so there is at least one kind.
  out.back() = '\n';
  // std::sort may reorder equal elements, so the position is compared to keep the output the same
  // on every run.
  std::sort(longest.begin(), longest.end(), [](const Longest& l, const Longest& r) {
    return l.cycles != r.cycles ? l.cycles > r.cycles : l.position < r.position;
  });
  longest.resize(std::min(longest.size(), top));
  // Reached with a `top` of 0, where the heading and table would have no rows.
  if (longest.empty()) return out;
  out += "longest samples:\n";
  std::vector<std::vector<std::string>> rows{{"physical tile", "step", "kind", "cycles", "operation"}};
  for (const auto& entry : longest) {
    rows.push_back({std::to_string(entry.tile), std::to_string(entry.sample->step.local_index),
                    quarn_package::to_string(entry.sample->step.kind), std::to_string(entry.cycles),
                    entry.sample->step.operation});
  }
  out += format_table(rows, 2, true);
  return out;
}

}  // namespace quarn_inspect
