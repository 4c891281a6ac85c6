// The web files of the pages, tools/quarn-inspect/assets/, embedded in the
// tool at build time (embed_assets.cmake writes their bytes into a generated
// source): a page reads no file at run time. Each asset is written into a
// page byte for byte, so that its hash (a content security policy source)
// holds for the script element it fills.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace quarn_inspect::assets {

struct Asset {
  std::string_view name;      // file name in assets/
  std::string_view text;      // its bytes
  std::string_view csp_hash;  // "'sha256-<base64>'": allows the text as an inline script
};

Asset page_css();         // the base style of every page
Asset memory_css();       // the memory page's own style
Asset timeline_css();     // the timeline page's own style
Asset index_css();        // the index page's own style
Asset compare_css();      // the comparison page's own style
Asset page_util_js();     // pure helpers (QuarnPage), before a page script that uses them
Asset timeline_js();      // the timeline page's script
Asset memory_tiles_js();  // the script of the memory page's section of every tile
Asset sort_table_js();    // sorting of the tables of class "sortable"
Asset kinds_json();       // the profile step kinds with their labels and colours

// Every script above (the .js files), in the order of the build's list.
std::vector<Asset> scripts();

// A profile step kind as the pages show it; step_kinds() holds kinds.json's
// table, indexed by the kind's number (quarn_package::ProfileStepKind).
struct StepKindStyle {
  std::string_view kind;    // the name in reports: "Exchange"
  std::string_view label;   // on the pages: "exchange"
  std::string_view colour;  // of its bars: "#f28e2b"
};
std::span<const StepKindStyle> step_kinds();

}  // namespace quarn_inspect::assets
