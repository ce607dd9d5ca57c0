// Text put into an HTML document, whatever it holds: a disk's model, a
// partition's name or a record's field may hold any bytes.
#pragma once

#include <string>

namespace kqhal::tools {

// `text` as HTML character data or a quoted attribute value: the markup
// characters & < > " ' as references, and every byte that is not part of
// well-formed UTF-8, and every control character (C0, DEL and C1) but tab
// and newline, as U+FFFD, so that nothing in it can open an element or
// break the page.
std::string html_escaped(const std::string& text);

}  // namespace kqhal::tools
