# Writes OUTPUT, a C++ source defining tarvik::web::page_files() with the
# contents of the page's files (FILES, each served as /NAME; index.html as /).
set(entries "")
foreach(file IN LISTS FILES)
  get_filename_component(name ${file} NAME)
  file(READ ${file} content)
  if(content MATCHES "\\)tarvik_page\"")
    message(FATAL_ERROR "${file} holds the raw string's delimiter")
  endif()
  if(name MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(name MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(name MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(name MATCHES "\\.svg$")
    set(type "image/svg+xml")
  else()
    message(FATAL_ERROR "${file}: no content type known for it")
  endif()
  set(path "/${name}")
  if(name STREQUAL "index.html")
    set(path "/")
  endif()
  string(APPEND entries "        {\"${path}\", R\"tarvik_page(${content})tarvik_page\", \"${type}\"},\n")
endforeach()
file(WRITE ${OUTPUT}.new "// Generated from web/page/ by embed_page.cmake: do not edit.
#include \"page_files.h\"

namespace tarvik::web {

const std::vector<PageFile>& page_files() {
    static const std::vector<PageFile> files = {
${entries}    };
    return files;
}

}  // namespace tarvik::web
")
configure_file(${OUTPUT}.new ${OUTPUT} COPYONLY)
file(REMOVE ${OUTPUT}.new)
