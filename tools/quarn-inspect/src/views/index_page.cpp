/*
 * Builds the HTML index of an output folder: a table with one linked row per file, an optional
 * operations part and the summary text. For each entry, describe_output picks the wording from the
 * file name alone, without opening the file, while file_link and name_text turn that same name
 * into a link target and visible text. The two differ on purpose: the link must keep the exact
 * bytes of the name, the visible text must be readable and escaped.
 */
#include "views/index_page.hpp"

#include <algorithm>
#include <cstdio>

#include "text_util.hpp"
#include "views/assets.hpp"
#include "views/page_shell.hpp"

namespace quarn_inspect {

namespace {

bool ends_with(const std::string& text, const std::string& suffix) {
  // The size test must come first, or the subtraction would wrap for a text shorter than the
  // suffix.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// With start position 0, rfind can match only at the beginning, so the rest of the text is not
// searched.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

const char* BROWSER = "a web browser";
const char* TRACE_VIEWER =
    "a Chrome Trace Event Format viewer (trace viewer of a Chromium-based browser, or any "
    "viewer of that format)";
const char* JSON_READER = "a text editor or any JSON reader; quarn-inspect reads it back";

// A file's name as page text: valid UTF-8 (U+FFFD for any other byte), a
// control character shown as "?", escaped.
std::string name_text(const std::string& file) {
  // The order matters: the bytes are made valid UTF-8 first, then control characters are replaced,
  // and escaping comes last so that the markup it adds is left alone.
  std::string shown = valid_utf8(file);
  for (char& c : shown) {
    // The cast keeps bytes from 0x80 up, which belong to multi-byte characters, from counting as
    // negative and being replaced where char is signed.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return escape_html(shown);
}

// A link to a file of the folder. A name of letters, digits and "-._~" only
// is its own link (it cannot read as a scheme such as "javascript:", nor
// leave the folder); any other is "./" and the name percent-encoded, byte
// by byte.
std::string file_link(const std::string& file) {
  // Spelled-out ranges rather than std::isalnum, whose answer depends on the locale.
  const auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
  };
  if (!file.empty() && std::all_of(file.begin(), file.end(), plain)) return file;
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string link = "./";
  // Works on the original bytes, not on the cleaned-up text of name_text, so the link still names
  // the real file. For "a b" the space is 0x20, giving digits 2 and 0 and the link "./a%20b".
  for (const char c : file) {
    if (plain(c)) {
      link += c;
    } else {
      // Without the cast, a byte from 0x80 up could be negative and the shift would give an index
      // outside DIGITS.
      const auto byte = static_cast<unsigned char>(c);
      link += '%';
      link += DIGITS[byte >> 4];
      link += DIGITS[byte & 0xf];
    }
  }
  return link;
}

}  // namespace

// The first match wins, so exact names and prefixes must stay above the general endings.
// "memory.html" gets its own text, but would read "a page" if the ".html" test came earlier. The
// last return covers every other name.
OutputDescription describe_output(const std::string& file) {
  if (file == "graph.json") return {"the compiled graph (input of memory, place, profile)", JSON_READER};
  if (file == "programs.json") return {"the tile programs (input of templates, profile)", JSON_READER};
  if (file == "place.json") return {"code and static data placements", JSON_READER};
  if (file == "templates.json") return {"static templates and compact runs per tile", JSON_READER};
  if (file == "profile.json") return {"profile steps per tile", JSON_READER};
  if (file == "layout.json") return {"where the profile's timestamps lie in the result buffer", JSON_READER};
  if (starts_with(file, "report")) return {"decoded cycle samples", JSON_READER};
  if (starts_with(file, "trace")) return {"the decoded samples as a trace, one track per tile", TRACE_VIEWER};
  if (starts_with(file, "result") && ends_with(file, ".bin"))
    return {"a host result buffer (raw bytes)", "quarn-inspect decode"};
  if (file == "operations.json" || file == "operations.csv")
    return {"every operation across tiles: cycles min / mean / max, imbalance, longest tile",
            ends_with(file, ".csv") ? "a spreadsheet or any CSV reader" : JSON_READER};
  if (file == "peak.json")
    return {"the allocations that fill the memory peaks (one tile, all tiles)", JSON_READER};
  if (file == "memory.json") return {"the allocator memory profile", JSON_READER};
  if (file == "tile_memory.json") return {"the whole memory of every tile", JSON_READER};
  if (file == "memory.html") return {"the memory map of every tile", BROWSER};
  if (file == "timeline.html")
    return {"every tile's samples over time, the last tile to finish each phase marked", BROWSER};
  if (file == "compare.html") return {"the comparison of two runs", BROWSER};
  if (ends_with(file, ".html")) return {"a page", BROWSER};
  if (ends_with(file, ".json")) return {"a JSON document", JSON_READER};
  return {"a file", "-"};
}

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  const char* units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  // Units are decimal, in steps of 1000. 1,234,567 bytes become 1234.567 KB, then 1.234567 MB, and
  // print as "1.2 MB". The bound on `unit` stops at TB, so larger sizes just get a longer number.
  while (value >= 1000 && unit + 1 < std::size(units)) {
    value /= 1000;
    ++unit;
  }
  // Even the largest 64-bit size, about 18 million TB, takes far fewer than 32 characters.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f %s", value, units[unit]);
  return buffer;
}

std::string index_page_html(const std::string& title, const std::string& summary,
                            const std::vector<IndexEntry>& entries, const std::string& operations_html) {
  std::string out = page_start(title, assets::index_css().text);
  out += "<h1>" + escape_html(title) +
         "</h1>\n<h2>Outputs</h2>\n<table class=\"outputs\">\n"
         "<tr><th>file</th><th>size</th><th>what it holds</th><th>open it with</th></tr>\n";
  for (const auto& entry : entries) {
    const auto description = describe_output(entry.file);
    // The link goes into the attribute unescaped because file_link returns only plain characters,
    // "/" and percent codes, none of which can end the quoted value.
    out += "<tr><td><a href=\"" + file_link(entry.file) + "\">" + name_text(entry.file) +
           "</a></td><td class=\"size\">" + size_text(entry.bytes) + "</td><td>" +
           escape_html(description.what) + "</td><td>" + escape_html(description.opens_with) + "</td></tr>\n";
  }
  out += "</table>\n";
  // operations_html is inserted as it stands, so the caller must pass finished, already escaped
  // markup; an empty string drops the whole part, heading included.
  if (!operations_html.empty()) {
    out +=
        "<h2>Operations across tiles</h2>\n<p>Cycles per tile of each operation over the tiles that run it; "
        "imbalance is max / mean; the longest tile's share of the span. Click a heading to sort.</p>\n" +
        operations_html;
  }
  // The summary is plain text, escaped here; the pre element keeps its line breaks and column
  // alignment.
  out += "<h2>Summary</h2>\n<pre class=\"summary\">" + escape_html(summary) + "</pre>\n";
  out += page_end();
  return out;
}

}  // namespace quarn_inspect
