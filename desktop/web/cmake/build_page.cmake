# Builds the page of WEB_DIR into OUT_DIR (npm ci when its lock file changed, then the type check, the
# production build and its check) and embeds the three files written there. The build folders of all
# flavours share WEB_DIR's packages and type-check state, so one page build runs at a time.
cmake_minimum_required(VERSION 3.25)
foreach(var WEB_DIR OUT_DIR OUTPUT FUNCTION BROTLI EMBED_FILES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_page: ${var} is not set")
  endif()
endforeach()
string(SHA256 dir_hash "${WEB_DIR}")
file(LOCK "/tmp/nebbet-page-${dir_hash}.lock" GUARD PROCESS TIMEOUT 1800)

execute_process(COMMAND "${WEB_DIR}/tools/build-page.sh" "${OUT_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the page build failed in ${WEB_DIR}")
endif()

# The folder must hold exactly the page build's three files.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${OUT_DIR}" "${OUT_DIR}/*")
set(html 0)
set(js 0)
set(css 0)
foreach(f IN LISTS files)
  if(f STREQUAL "index.html")
    math(EXPR html "${html} + 1")
  elseif(f MATCHES "^assets/index-[^/]+\\.js$")
    math(EXPR js "${js} + 1")
  elseif(f MATCHES "^assets/index-[^/]+\\.css$")
    math(EXPR css "${css} + 1")
  else()
    message(FATAL_ERROR "the page build wrote an unexpected file: ${OUT_DIR}/${f}")
  endif()
endforeach()
if(NOT html EQUAL 1 OR NOT js EQUAL 1 OR NOT css EQUAL 1)
  message(FATAL_ERROR "the page build must write index.html, one script and one style sheet "
                      "under ${OUT_DIR}; found: ${files}")
endif()

set(DIR "${OUT_DIR}")
set(HEADER "host/assets.hpp")
set(TYPE "host::EmbeddedAsset")
set(RETURNS "host::AssetSet")
set(ENTRY "{@KEY@, @BYTES@, @SIZE@}")
include("${EMBED_FILES}")
