// The index page of an output folder.
#include "views/index_page.hpp"

#include <gtest/gtest.h>

#include "text_util.hpp"

namespace quarn_inspect {
namespace {

// Checks the page that lists the files of an output folder, and the two helpers it relies on for
// readable sizes and valid UTF-8. A file name takes two forms: percent-encoded bytes in the link,
// and escaped, repaired text for the reader. The title and the summary are escaped as well. The
// helpers are also tested alone, since their edge cases are hard to see in a whole page.
TEST(IndexPage, LinksEveryOutputWithSizeAndViewer) {
  const std::string html = index_page_html("Demo <128 tiles>", "sample graph: 2 tiles & more\n",
                                           {{.file = "memory.html", .bytes = 18900000},
                                            {.file = "trace.simulated.json", .bytes = 1234},
                                            {.file = "result.simulated.bin", .bytes = 999}});
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(html.find("<title>Demo &lt;128 tiles&gt;</title>"), std::string::npos);
  // A known output is linked by its bare name, without "./", and its row says what it holds and
  // what opens it. Sizes use powers of 1000: 18,900,000 bytes are 18.9 MB.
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

// Names of any other files are text and "./"-relative, percent-encoded
// links: no name becomes a scheme, and the page stays UTF-8.
TEST(IndexPage, OtherNamesAreEscapedTextAndRelativeLinks) {
  const std::string html = index_page_html("outputs", "2 files\n",
                                           {{.file = "javascript:alert(1)", .bytes = 2},
                                            {.file = "bad\xff\xfename \"<x>\".txt", .bytes = 2},
                                            {.file = "caf\xc3\xa9\n.json", .bytes = 2}});
  // A browser would read the part before the colon as a scheme. The leading "./" and the encoded
  // colon both keep the name a relative path.
  EXPECT_EQ(html.find("href=\"javascript"), std::string::npos) << html;
  EXPECT_NE(html.find("<a href=\"./javascript%3Aalert%281%29\">javascript:alert(1)</a>"), std::string::npos)
      << html;
  // The link keeps the original bytes as %FF%FE and so still names the file, while the text shows
  // one U+FFFD for each of them.
  EXPECT_NE(html.find("<a href=\"./bad%FF%FEname%20%22%3Cx%3E%22.txt\">bad\xef\xbf\xbd\xef\xbf\xbdname "
                      "&quot;&lt;x&gt;&quot;.txt</a>"),
            std::string::npos)
      << html;
  // The newline becomes "?" in the text but stays %0A in the link; the valid two-byte character is
  // kept in the text.
  EXPECT_NE(html.find("<a href=\"./caf%C3%A9%0A.json\">caf\xc3\xa9?.json</a>"), std::string::npos) << html;
  // valid_utf8() returns valid input unchanged, so equality means that the page holds no broken
  // sequence.
  EXPECT_EQ(valid_utf8(html), html);
}

// Each byte of a bad sequence gets its own U+FFFD, not one for the whole sequence: the three bytes
// ED A0 80, which would decode to U+D800, give three.
TEST(IndexPage, InvalidUtf8BecomesReplacementCharacters) {
  const std::string fffd = "\xef\xbf\xbd";
  // Valid sequences of two, three and four bytes pass through unchanged.
  EXPECT_EQ(valid_utf8("plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"),
            "plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80");
  EXPECT_EQ(valid_utf8("a\xff\xfe"), "a" + fffd + fffd);
  EXPECT_EQ(valid_utf8("\xc0\xaf"), fffd + fffd);                        // overlong
  EXPECT_EQ(valid_utf8("\xed\xa0\x80"), fffd + fffd + fffd);             // a surrogate
  EXPECT_EQ(valid_utf8("\xf4\x90\x80\x80"), fffd + fffd + fffd + fffd);  // past U+10FFFF
  EXPECT_EQ(valid_utf8("\xe2\x82"), fffd + fffd);                        // cut short
}

// Below 1000 the size is a whole number of bytes, from there on it has one decimal. TB is the last
// unit, so 2 * 10^15 bytes read 2000.0 TB.
TEST(IndexPage, SizeText) {
  EXPECT_EQ(size_text(0), "0 B");
  EXPECT_EQ(size_text(999), "999 B");
  EXPECT_EQ(size_text(1000), "1.0 KB");
  EXPECT_EQ(size_text(35'200'000), "35.2 MB");
  EXPECT_EQ(size_text(2'000'000'000'000'000ull), "2000.0 TB");
}

}  // namespace
}  // namespace quarn_inspect
