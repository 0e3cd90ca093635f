// The page's files, built into the program (web/page/, embedded at build time).
#pragma once

#include <string>
#include <vector>

namespace tarvik::web {

struct PageFile {
    const char* path;  // as served: "/", "/app.js", ...
    std::string content;
    const char* content_type;
};

const std::vector<PageFile>& page_files();

}  // namespace tarvik::web
