#include "quarn/json/writer.hpp"

namespace quarn_json {

void append_json_string(std::string_view text, std::string& out) {
  // Printable ASCII without a quote or backslash is written as it is; any
  // other text goes through the JSON library's own escaping, so control
  // characters and invalid UTF-8 come out exactly as `format_json` has them.
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x80 || c == '"' || c == '\\') {
      out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
    }
  }
  out += '"';
  out += text;
  out += '"';
}

}  // namespace quarn_json
