// A program outside the project that uses the installed package: it reads a
// graph and its tile programs as the tool wrote them, runs the host flow on
// them, decodes a simulated result buffer and describes tile memory.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <quarn/host/host_flow.hpp>
#include <quarn/host/result_buffer.hpp>
#include <quarn/host/tile_memory.hpp>
#include <quarn/json/documents.hpp>
#include <quarn/json/text.hpp>
#include <quarn/quarn.hpp>
#include <string>

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int failed(const std::string& message) {
  std::printf("%s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const auto topology = quarn_exchange::Topology::carrow();
  if (topology.tile_count() != 1472 || topology.physical(1471).value_or(0) != 63) return failed("topology");
  if (argc != 3) return failed("usage: consumer graph.json programs.json");

  const auto graph = quarn_json::read_document<quarn_runtime::ExecutableGraph>(read_file(argv[1]));
  if (!graph) return failed(std::string(argv[1]) + ": " + graph.error().message());
  const auto programs = quarn_json::read_document<quarn_json::ProgramsDocument>(read_file(argv[2]));
  if (!programs) return failed(std::string(argv[2]) + ": " + programs.error().message());

  quarn_host::HostOptions options;
  options.runtime_end = 0x5A000;
  options.code_size = 0x8000;
  options.granularity = quarn_runtime::ProfileGranularity::Phase;
  options.work.threads = 2;
  const auto plan = quarn_host::plan_host(*graph, programs->tiles, options);
  if (!plan) return failed(plan.error().message());
  const auto report = quarn_host::decode_result_buffer(
      plan->layout, quarn_host::simulate_result_buffer(plan->layout), {.clock_hz = 1000000000});
  if (!report) return failed(report.error().message());
  const auto memory = quarn_host::describe_tile_memory(*graph);
  if (!memory) return failed(memory.error().message());
  if (plan->tiles.size() != programs->tiles.size() || report->tiles.size() != plan->tiles.size() ||
      memory->tiles.empty()) {
    return failed("unexpected result");
  }
  // The report written as JSON reads back equal.
  const auto again =
      quarn_json::read_document<quarn_package::ProfileReport>(quarn_json::write_document(*report));
  if (!again || *again != *report) return failed("report does not read back equal");
  std::printf("ok: %zu tiles, executable base 0x%x\n", plan->tiles.size(), plan->executable.base);
  return 0;
}
