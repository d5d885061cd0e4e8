// The table of pages the windows load from the application scheme. Until the cockpit's
// front end is built into it, it holds one placeholder page.
#pragma once

#include <string>
#include <string_view>

namespace hw::shell {

struct PageResponse {
  int status = 200;
  std::string content_type;
  std::string_view body;
};

// The page for a request path: a trailing "/" dropped, percent escapes decoded, "" as
// "/index.html"; a path without a record falls back to "<path>.html", "<path>/index.html"
// and finally "/index.html".
PageResponse page_request(std::string_view path);

// The Content-Security-Policy of every page; `allow_eval` only for the eval test hook.
std::string page_csp(bool allow_eval);

}  // namespace hw::shell
