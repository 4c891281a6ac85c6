#include "views/trace.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "json_names.hpp"
#include "quarn/json/writer.hpp"
#include "text_util.hpp"
#include "views/phase_table.hpp"

namespace quarn_inspect {

namespace {

using quarn_package::CycleSample;
using quarn_package::ProfileReport;

std::uint32_t duration_cycles(const CycleSample& sample) { return sample.end_cycle - sample.start_cycle; }

double microseconds(std::uint64_t cycles, std::uint64_t clock_hz) {
  return static_cast<double>(cycles) * 1e6 / static_cast<double>(clock_hz);
}

// Cycles as microseconds on a binary grid of 2^-bits microseconds. Every value
// on the grid is an exact double, and so are differences and sums of two of
// them, so a slice's ts + dur as a reader parses them is exactly the next
// slice's ts when the cycles meet. Rounding to the grid keeps the order of
// cycles, so disjoint and nested samples stay disjoint and nested.
class TraceClock {
 public:
  TraceClock(std::uint64_t clock_hz, std::uint64_t last_cycle)
      : clock_hz_(std::max<std::uint64_t>(clock_hz, 1)) {
    // At least eight grid steps per cycle, as long as the latest time keeps
    // within the 52 bits of a double's fraction.
    const double cycle_us = 1e6 / static_cast<double>(clock_hz_);
    const double last_us = microseconds(last_cycle, clock_hz_) + 1;
    while (bits_ < 40 && std::ldexp(1.0, -bits_) > cycle_us / 8 && std::ldexp(last_us, bits_ + 1) < 0x1p52)
      ++bits_;
  }
  double at(std::uint64_t cycle) const {
    return std::ldexp(std::round(std::ldexp(microseconds(cycle, clock_hz_), bits_)), -bits_);
  }

 private:
  std::uint64_t clock_hz_;
  int bits_ = 0;
};

Json sample_arguments(const CycleSample& sample, bool full) {
  Json args = Json::object();
  // How often each name was added so far (a step has a few entries, so a
  // list searched in turn).
  std::vector<std::pair<std::string_view, unsigned>> uses;
  const auto add = [&](std::string_view name, Json value) {
    auto use = std::find_if(uses.begin(), uses.end(), [&](const auto& used) { return used.first == name; });
    if (use == uses.end()) use = uses.insert(uses.end(), {name, 0u});
    const unsigned count = ++use->second;
    std::string key(name);
    if (count != 1) key += " (" + std::to_string(count) + ")";
    while (args.contains(key)) key += "'";
    args.emplace(std::move(key), std::move(value));
  };
  for (const auto& entry : sample.step.metadata) add(entry.name, entry.value);
  add("step.epoch", sample.step.epoch);
  if (!sample.step.kernel.empty()) add("step.kernel", sample.step.kernel);
  if (full) {
    add("step.phase", sample.step.phase);
    add("step.local_index", sample.step.local_index);
    add("start_cycle", sample.start_cycle);
    add("end_cycle", sample.end_cycle);
  }
  return args;
}

// For each operation, the arguments every one of its samples carries with the
// same value, in the order of its first sample.
std::map<std::string, Json> shared_arguments(const ProfileReport& report) {
  struct Narrowed {
    Json args;
    // The operation's first sample: a later one with the same metadata,
    // epoch and kernel has the same arguments, so it narrows nothing.
    const quarn_package::ProfileStep* first;
  };
  std::map<std::string, Narrowed> narrowed;
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      const auto& step = sample.step;
      const auto found = narrowed.find(step.operation);
      if (found == narrowed.end()) {
        narrowed.emplace(step.operation, Narrowed{sample_arguments(sample, false), &step});
        continue;
      }
      Narrowed& own = found->second;
      if (own.args.empty()) continue;
      if (step.epoch == own.first->epoch && step.kernel == own.first->kernel &&
          step.metadata == own.first->metadata)
        continue;
      const Json args = sample_arguments(sample, false);
      Json kept = Json::object();
      for (const auto& [key, value] : own.args.items()) {
        if (const auto other = args.find(key); other != args.end() && *other == value)
          kept.emplace(key, Json(value));
      }
      own.args = std::move(kept);
    }
  }
  std::map<std::string, Json> shared;
  for (auto& [operation, own] : narrowed) shared.emplace(operation, std::move(own.args));
  return shared;
}

// A complete event of one cycle sample, as both forms of the trace write it.
struct SampleEvent {
  const std::string& name;
  std::string_view category;
  double ts;
  double dur;
  std::uint32_t tid;
  const Json& args;
};

Json sample_event_json(const SampleEvent& event) {
  return Json{{"name", event.name}, {"cat", event.category}, {"ph", "X"},
              {"ts", event.ts},     {"dur", event.dur},      {"pid", 0},
              {"tid", event.tid},   {"args", event.args}};
}

// Hands every event of the trace, in order, to `sink`, one at a time, so that
// the text form never holds the whole trace as JSON values: the sample events
// (nearly all of them) as `SampleEvent`s, the others as JSON values.
template <class Sink>
void trace_events(const ProfileReport& report, const TraceOptions& options, Sink&& sink) {
  const std::uint64_t clock = std::max<std::uint64_t>(report.clock_hz, 1);
  std::uint64_t last_cycle = 0;
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples)
      last_cycle =
          std::max<std::uint64_t>(last_cycle, std::uint64_t{sample.start_cycle} + duration_cycles(sample));
  }
  const TraceClock time(clock, last_cycle);
  const auto complete = [&](std::string name, std::string category, std::uint64_t start, std::uint64_t end,
                            int pid, std::uint64_t tid, Json args) {
    const double ts = time.at(start);
    return Json{{"name", std::move(name)},
                {"cat", std::move(category)},
                {"ph", "X"},
                {"ts", ts},
                {"dur", time.at(end) - ts},
                {"pid", pid},
                {"tid", tid},
                {"args", std::move(args)}};
  };
  const auto metadata = [](const char* name, int pid, std::uint64_t tid, Json args) {
    return Json{{"name", name}, {"ph", "M"}, {"pid", pid}, {"tid", tid}, {"args", std::move(args)}};
  };

  sink(metadata("process_name", 0, 0,
                {{"name", options.simulated ? "carrow (simulated profile)" : "carrow"}}));
  sink(metadata("process_sort_index", 0, 0, {{"sort_index", 1}}));
  for (const auto& tile : report.tiles) {
    std::string name = "physical tile " + std::to_string(tile.physical_tile);
    if (const auto logical = options.logical_tiles.find(tile.physical_tile);
        logical != options.logical_tiles.end())
      name += " (logical tile " + std::to_string(logical->second) + ")";
    sink(metadata("thread_name", 0, tile.physical_tile, {{"name", std::move(name)}}));
    sink(metadata("thread_sort_index", 0, tile.physical_tile, {{"sort_index", tile.physical_tile}}));
  }
  const auto shared = options.full_args ? std::map<std::string, Json>{} : shared_arguments(report);
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      const std::uint64_t start = sample.start_cycle;
      const double ts = time.at(start);
      const auto event = [&](const Json& args) {
        sink(SampleEvent{.name = sample.step.operation,
                         .category = quarn_package::to_string(sample.step.kind),
                         .ts = ts,
                         .dur = time.at(start + duration_cycles(sample)) - ts,
                         .tid = tile.physical_tile,
                         .args = args});
      };
      if (options.full_args) {
        event(sample_arguments(sample, true));
      } else {
        event(shared.at(sample.step.operation));
      }
    }
  }

  // Bytes live as a counter track per tile that has them, next to its samples.
  if (!options.live_bytes.empty()) {
    std::unordered_map<std::uint32_t, const std::vector<std::uint64_t>*> live_of;
    for (const auto& tile : options.live_bytes) live_of.emplace(tile.physical_tile, &tile.per_phase);
    for (const auto& tile : report.tiles) {
      const auto found = live_of.find(tile.physical_tile);
      if (found == live_of.end()) continue;
      const auto& live = *found->second;
      const std::string name = "physical tile " + std::to_string(tile.physical_tile) + " bytes live";
      std::optional<std::uint64_t> value;
      std::optional<std::uint32_t> phase;
      double last_ts = 0;
      for (const auto& sample : tile.samples) {
        if (phase == sample.step.phase || sample.step.phase >= live.size()) continue;
        phase = sample.step.phase;
        if (value == live[*phase]) continue;
        value = live[*phase];
        last_ts = std::max(time.at(sample.start_cycle), last_ts);
        sink(Json{{"name", name},
                  {"cat", "memory"},
                  {"ph", "C"},
                  {"ts", last_ts},
                  {"pid", 0},
                  {"tid", tile.physical_tile},
                  {"args", {{"bytes", *value}}}});
      }
    }
  }

  // The phase tracks: one slice per global phase, in phase order, spanning
  // the phase's samples on every tile exactly. Each goes to the first track
  // whose last slice ends by its start, so no track overlaps itself.
  const auto phases = phase_rows(report);
  if (!phases.empty()) {
    sink(metadata("process_name", 1, 0, {{"name", "phases"}}));
    sink(metadata("process_sort_index", 1, 0, {{"sort_index", 0}}));
  }
  std::vector<std::uint64_t> track_ends;
  std::vector<Json> slices;
  slices.reserve(phases.size());
  for (const auto& phase : phases) {
    std::size_t track = 0;
    while (track < track_ends.size() && track_ends[track] > phase.first_cycle) ++track;
    if (track == track_ends.size()) track_ends.push_back(0);
    track_ends[track] = phase.end_cycle;
    Json args{{"phase", phase.phase},
              {"kind", phase.kind},
              {"first_cycle", phase.first_cycle},
              {"end_cycle", phase.end_cycle},
              {"tiles", phase.tiles},
              {"longest_physical_tile", phase.longest_tile},
              {"cycles_on_longest_tile", phase.longest_tile_cycles},
              {"cycles_on_all_tiles", phase.cycles}};
    if (!phase.feeds.empty()) args.emplace("feeds", phase.feeds);
    slices.push_back(complete(phase_name(phase), phase.kind, phase.first_cycle, phase.end_cycle, 1, track,
                              std::move(args)));
  }
  for (std::size_t track = 0; track < track_ends.size(); ++track) {
    const std::string name =
        track == 0 ? "global phases" : "global phases (overlapping, " + std::to_string(track + 1) + ")";
    sink(metadata("thread_name", 1, track, {{"name", name}}));
    sink(metadata("thread_sort_index", 1, track, {{"sort_index", track}}));
  }
  for (auto& slice : slices) sink(std::move(slice));
}

Json other_data(const ProfileReport& report, const TraceOptions& options) {
  Json other = Json::object();
  other.emplace("clock_hz", report.clock_hz);
  other.emplace("simulated", options.simulated);
  if (!options.source.empty()) other.emplace("source", options.source);
  return other;
}

// A sink of `trace_events` made of one callable for JSON values and one for
// sample events.
template <class OnJson, class OnSample>
struct EventSink : OnJson, OnSample {
  using OnJson::operator();
  using OnSample::operator();
};

}  // namespace

Json chrome_trace(const ProfileReport& report, const TraceOptions& options) {
  Json events = Json::array();
  trace_events(report, options,
               EventSink{[&](Json event) { events.push_back(std::move(event)); },
                         [&](const SampleEvent& event) { events.push_back(sample_event_json(event)); }});
  Json trace = Json::object();
  trace.emplace("traceEvents", std::move(events));
  trace.emplace("displayTimeUnit", "ns");
  trace.emplace("otherData", other_data(report, options));
  return trace;
}

// The same text as format_json(chrome_trace(...), 2), one event at a time.
void write_chrome_trace(const ProfileReport& report, const TraceOptions& options,
                        const std::function<void(std::string_view)>& piece) {
  piece("{\n  \"traceEvents\": [");
  bool first = true;
  std::string line;
  // The arguments of each operation as text, formatted once: the shared
  // arguments lie in one map for the whole trace, so their address names them.
  std::unordered_map<const Json*, std::string> args_text;
  const auto compact = [](const Json& json) {
    std::string text = format_json(json, 0);
    text.pop_back();  // its newline
    return text;
  };
  const auto start_line = [&] {
    line.assign(first ? "\n    " : ",\n    ");
    first = false;
  };
  trace_events(report, options,
               EventSink{[&](const Json& event) {
                           start_line();
                           line += compact(event);
                           piece(line);
                         },
                         [&](const SampleEvent& event) {
                           // What format_json writes for sample_event_json(event).
                           start_line();
                           line += "{\"name\": ";
                           quarn_json::append_json_string(event.name, line);
                           line += ", \"cat\": ";
                           quarn_json::append_json_string(event.category, line);
                           line += ", \"ph\": \"X\", \"ts\": ";
                           line += compact(Json(event.ts));
                           line += ", \"dur\": ";
                           line += compact(Json(event.dur));
                           line += ", \"pid\": 0, \"tid\": ";
                           line += std::to_string(event.tid);
                           line += ", \"args\": ";
                           if (options.full_args) {
                             line += compact(event.args);
                           } else {
                             auto [text, added] = args_text.try_emplace(&event.args);
                             if (added) text->second = compact(event.args);
                             line += text->second;
                           }
                           line += '}';
                           piece(line);
                         }});
  piece(first ? "],\n" : "\n  ],\n");
  piece("  \"displayTimeUnit\": \"ns\",\n  \"otherData\": " + format_json(other_data(report, options), 0) +
        "}\n");
}

std::string chrome_trace_text(const ProfileReport& report, const TraceOptions& options) {
  std::string out;
  write_chrome_trace(report, options, [&out](std::string_view piece) { out += piece; });
  return out;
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
    const CycleSample* sample;
    std::size_t position;  // in the order read: breaks ties between equal cycles
  };
  std::vector<Longest> longest;
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      ++samples;
      const std::uint32_t cycles = duration_cycles(sample);
      if (!any || sample.start_cycle < first) first = sample.start_cycle;
      last = std::max<std::uint64_t>(last, std::uint64_t{sample.start_cycle} + cycles);
      any = true;
      cycles_by_kind[quarn_package::to_string(sample.step.kind)] += cycles;
      longest.push_back({cycles, tile.physical_tile, &sample, longest.size()});
    }
  }
  out += std::string(simulated ? "simulated profile" : "profile") + ": " +
         with_separators(report.tiles.size()) + " tiles, " + with_separators(samples) + " samples, clock " +
         with_separators(report.clock_hz) + " Hz\n";
  if (!any) return out;
  const std::uint64_t span = last - first;
  out += "span: cycles " + with_separators(first) + ".." + with_separators(last) + " (" +
         with_separators(span) + " cycles";
  if (report.clock_hz > 0) out += ", " + number(microseconds(span, report.clock_hz)) + " \u00b5s";
  out += ")\n";
  out += "cycles by kind (all " + with_separators(report.tiles.size()) + " tiles):";
  for (const auto& [kind, cycles] : cycles_by_kind) out += " " + kind + " " + with_separators(cycles) + ";";
  out.back() = '\n';
  std::sort(longest.begin(), longest.end(), [](const Longest& l, const Longest& r) {
    return l.cycles != r.cycles ? l.cycles > r.cycles : l.position < r.position;
  });
  longest.resize(std::min(longest.size(), top));
  if (longest.empty()) return out;
  out += "longest samples:\n";
  std::vector<std::vector<std::string>> rows{{"physical tile", "step index", "kind", "cycles", "operation"}};
  for (const auto& entry : longest) {
    rows.push_back({std::to_string(entry.tile), std::to_string(entry.sample->step.local_index),
                    quarn_package::to_string(entry.sample->step.kind), with_separators(entry.cycles),
                    entry.sample->step.operation});
  }
  out += format_table(rows, 2, true);
  return out;
}

}  // namespace quarn_inspect
