// The page and its script, compiled in (web/page.html, web/page.js).
#pragma once

#include <cstddef>

namespace web {

extern const char kPageHtml[];
extern const std::size_t kPageHtmlSize;
extern const char kPageJs[];
extern const std::size_t kPageJsSize;

}  // namespace web
