// The index page of an output folder.
#include "views/index_page.hpp"

#include <gtest/gtest.h>

namespace quarn_inspect {
namespace {

TEST(IndexPage, LinksEveryOutputWithSizeAndViewer) {
  const std::string html = index_page_html("Demo <128 tiles>", "sample graph: 2 tiles & more\n",
                                           {{.file = "memory.html", .bytes = 18900000},
                                            {.file = "trace.simulated.json", .bytes = 1234},
                                            {.file = "result.simulated.bin", .bytes = 999}});
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(html.find("<title>Demo &lt;128 tiles&gt;</title>"), std::string::npos);
  EXPECT_NE(html.find("<tr><td><a href=\"memory.html\">memory.html</a></td><td class=\"size\">18.9 MB</td>"
                      "<td>the memory map of every tile</td><td>a web browser</td></tr>"),
            std::string::npos)
      << html;
  EXPECT_NE(
      html.find("<a href=\"trace.simulated.json\">trace.simulated.json</a></td><td class=\"size\">1.2 KB"),
      std::string::npos);
  EXPECT_NE(html.find("Chrome Trace Event Format viewer"), std::string::npos);
  EXPECT_NE(html.find("<td class=\"size\">999 B</td><td>a host result buffer (raw bytes)</td>"),
            std::string::npos);
  EXPECT_NE(html.find("<pre class=\"summary\">sample graph: 2 tiles &amp; more\n</pre>"), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
}

TEST(IndexPage, SizeText) {
  EXPECT_EQ(size_text(0), "0 B");
  EXPECT_EQ(size_text(999), "999 B");
  EXPECT_EQ(size_text(1000), "1.0 KB");
  EXPECT_EQ(size_text(35'200'000), "35.2 MB");
  EXPECT_EQ(size_text(2'000'000'000'000'000ull), "2000.0 TB");
}

}  // namespace
}  // namespace quarn_inspect
