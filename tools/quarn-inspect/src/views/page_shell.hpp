// The frame of every HTML page the tool writes: the doctype, the character
// set, a content security policy, the title and the base style (page.css),
// then the page's body.
//
// The policy is the same on every page: fetch nothing (default-src 'none'),
// submit no form, run no script but the tool's embedded ones (assets::
// scripts()), each allowed by the hash of its bytes, so a page writes them
// with script_element wherever its sections need them. Styles stay
// 'unsafe-inline': the pages colour some elements with style attributes, and
// a style cannot run code. Data for a script goes in a JSON data block, which
// is not run.
#pragma once

#include <string>
#include <string_view>

#include "views/assets.hpp"

namespace quarn_inspect {

// From "<!DOCTYPE html>" to "<body>\n": `title` (escaped here) and the
// page's own style `css`, after page.css.
std::string page_start(std::string_view title, std::string_view css = {});

// "</body>\n</html>\n".
std::string_view page_end();

// The asset as an inline script element, byte for byte (the hash in the
// policy is that of its bytes), and a line break.
std::string script_element(const assets::Asset& script);

// <script type="application/json" id="ID">JSON</script> and a line break,
// every "<" of `json` written \u003c (in JSON it can only be within a
// string), so that no text in the data ends the element. `id` is written as
// it is.
std::string json_data_block(std::string_view id, std::string_view json);

}  // namespace quarn_inspect
