/*
 * Supplies the pieces of a self-contained HTML page: its head with styles and a content policy,
 * its end, inline scripts and embedded JSON.
 */
#include "views/page_shell.hpp"

#include "text_util.hpp"

namespace quarn_inspect {

std::string page_start(std::string_view title, std::string_view css) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src";
  // The browser runs an inline script only if its hash is listed here, so `script_element` has to
  // write the text unchanged.
  for (const auto& script : assets::scripts()) {
    out += ' ';
    out += script.csp_hash;
  }
  out += "; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'\">\n<title>";
  out += escape_html(title);
  out += "</title>\n<style>\n";
  out += assets::page_css().text;
  out += css;
  out += "</style>\n</head>\n<body>\n";
  return out;
}

std::string_view page_end() { return "</body>\n</html>\n"; }

std::string script_element(const assets::Asset& script) {
  std::string out = "<script>";
  out += script.text;
  out += "</script>\n";
  return out;
}

std::string json_data_block(std::string_view id, std::string_view json) {
  std::string out = "<script type=\"application/json\" id=\"";
  out += id;
  out += "\">";
  for (const char c : json) {
    if (c == '<')
      out += "\\u003c";
    else
      out += c;
  }
  out += "</script>\n";
  return out;
}

}  // namespace quarn_inspect
