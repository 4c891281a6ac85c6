// Fuzz target: the JSON readers on arbitrary bytes.
//
// The input is up to three parts separated by NUL bytes: a document text, a
// second document text and a host result buffer. The first text is read as
// every input document the tools take (graph, programs, profile layout,
// report, memory profile); the second as programs. Whatever reads is written
// back and must read again to the same record; whatever fails must fail with
// one line. No input may crash, throw or hang.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "quarn/json/documents.hpp"
#include "quarn/json/text.hpp"

namespace {

using quarn_fuzz::check;

// The parts of the input between NUL bytes, at most `count`; the last part
// takes the rest.
std::vector<std::string_view> split(std::string_view input, std::size_t count) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < count) {
    const std::size_t end = input.find('\0');
    if (end == std::string_view::npos) break;
    parts.push_back(input.substr(0, end));
    input.remove_prefix(end + 1);
  }
  parts.push_back(input);
  return parts;
}

void check_error(const quarn_runtime::Error& error) {
  check(!error.message().empty() && error.message().find('\n') == std::string::npos,
        "a reading error is one non-empty line");
}

// Reads a T from `json`; on success checks that writing and reading again
// gives the same record.
template <class T>
std::optional<T> read_and_round_trip(const quarn_json::Json& json) {
  auto value = quarn_json::from_json<T>(json);
  if (!value) {
    check_error(value.error());
    return std::nullopt;
  }
  const auto again = quarn_json::read_document<T>(quarn_json::write_document(*value));
  check(again.has_value() && *again == *value, "a record read, written and read again is unchanged");
  return std::move(*value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> parts = split(input, 3);

  const auto first = quarn_json::parse_json(parts[0]);
  std::optional<quarn_runtime::ExecutableGraph> graph;
  if (first) {
    graph = read_and_round_trip<quarn_runtime::ExecutableGraph>(*first);
    read_and_round_trip<quarn_json::ProgramsDocument>(*first);
    read_and_round_trip<quarn_runtime::ProfileLayout>(*first);
    read_and_round_trip<quarn_package::ProfileReport>(*first);
    read_and_round_trip<quarn_package::memory_profile::MemoryProfile>(*first);
  } else {
    check_error(first.error());
  }

  std::optional<quarn_json::ProgramsDocument> programs;
  if (parts.size() > 1) {
    const auto second = quarn_json::read_document<quarn_json::ProgramsDocument>(parts[1]);
    if (second) {
      programs = *second;
    } else {
      check_error(second.error());
    }
  }
  return 0;
}
