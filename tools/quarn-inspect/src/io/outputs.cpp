/*
 * Turns a command's results into files of its output folder. Each adding method stages its content
 * through the OutputSet and records name and size in the listing, and commit then moves the whole
 * set into place. With an empty folder name these calls return without effect, so callers need no
 * check of their own.
 */
#include "io/outputs.hpp"

namespace quarn_inspect {

// Each file is staged as soon as it is added, so that a command holds at most
// one whole output in memory at a time.
void CommandOutputs::json(const std::string& name, const Json& json, std::size_t inline_depth) {
  if (enabled()) text(name, format_json(json, inline_depth));
}

void CommandOutputs::text(const std::string& name, std::string content) {
  if (!enabled()) return;
  listing_.push_back({.file = name, .bytes = content.size()});
  files_.stage(name, content);
}

void CommandOutputs::pieces(const std::string& name,
                            const std::function<void(const std::function<void(std::string_view)>&)>& write) {
  if (!enabled()) return;
  // The size is counted while the pieces pass, so the listing entry has to wait until stage
  // returns: pieces of 3 and 5 bytes are listed as 8.
  std::uint64_t size = 0;
  files_.stage(name, [&write, &size](std::ostream& out) {
    write([&out, &size](std::string_view piece) {
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      size += piece.size();
    });
  });
  listing_.push_back({.file = name, .bytes = size});
}

void CommandOutputs::bytes(const std::string& name, const std::vector<std::uint8_t>& content) {
  if (!enabled()) return;
  listing_.push_back({.file = name, .bytes = content.size()});
  files_.stage(name, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

std::vector<std::filesystem::path> CommandOutputs::commit(std::ostream& out) {
  if (!enabled() || files_.empty()) return {};
  auto written = files_.commit();
  for (const auto& path : written) out << "wrote " << path.string() << '\n';
  return written;
}

}  // namespace quarn_inspect
