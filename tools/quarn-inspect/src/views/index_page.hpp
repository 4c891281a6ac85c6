// The index page of an output folder (index.html): the printed summary of the
// run that wrote it, and a link to each output with its size and what opens
// it, and optionally the operations across tiles. Self-contained HTML; the
// only script is the operations table's sorting; links are relative to the
// folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarn_inspect {

struct IndexEntry {
  std::string file;  // name inside the folder
  std::uint64_t bytes = 0;
};

// What a file of this name holds and what opens it, for the files the tool
// writes; a generic description for any other name.
struct OutputDescription {
  std::string what;
  std::string opens_with;
};
OutputDescription describe_output(const std::string& file);

// "512 B", "35.2 KB", "18.9 MB" (powers of 1000).
std::string size_text(std::uint64_t bytes);

// `operations_html` (a table, see profile_tables_view.hpp) goes under the
// heading "Operations across tiles" when not empty.
std::string index_page_html(const std::string& title, const std::string& summary,
                            const std::vector<IndexEntry>& entries, const std::string& operations_html = "");

}  // namespace quarn_inspect
