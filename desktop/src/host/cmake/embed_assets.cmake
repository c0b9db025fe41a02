# Compresses every file under ASSET_DIR with brotli and writes OUTPUT, a C++ source defining
#   host::AssetSet FUNCTION();
# with each file stored under its path relative to ASSET_DIR ("/index.html", "/assets/...").
# With EXPECT_PAGE set, the folder must hold exactly the page build's three files.
cmake_minimum_required(VERSION 3.25)
foreach(var ASSET_DIR OUTPUT FUNCTION BROTLI)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_assets: ${var} is not set")
  endif()
endforeach()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${ASSET_DIR}" "${ASSET_DIR}/*")
list(SORT files)
if(EXPECT_PAGE)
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
      message(FATAL_ERROR "the page build wrote an unexpected file: ${ASSET_DIR}/${f}")
    endif()
  endforeach()
  if(NOT html EQUAL 1 OR NOT js EQUAL 1 OR NOT css EQUAL 1)
    message(FATAL_ERROR "the page build must write index.html, one script and one style sheet "
                        "under ${ASSET_DIR}; found: ${files}")
  endif()
endif()

set(body "")
set(table "")
set(i 0)
get_filename_component(out_dir "${OUTPUT}" DIRECTORY)
foreach(f IN LISTS files)
  set(compressed "${out_dir}/${FUNCTION}_${i}.br")
  execute_process(COMMAND "${BROTLI}" --force --best --output=${compressed} "${ASSET_DIR}/${f}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "brotli failed on ${ASSET_DIR}/${f}")
  endif()
  file(READ "${compressed}" hex HEX)
  file(REMOVE "${compressed}")
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Keep lines short so compilers and editors stay quick on large scripts.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
  string(APPEND body "const unsigned char asset_${i}[${size}] = {\n${bytes}\n};\n")
  string(APPEND table "    {\"/${f}\", asset_${i}, ${size}},\n")
  math(EXPR i "${i} + 1")
endforeach()
if(i EQUAL 0)
  message(FATAL_ERROR "no files to embed under ${ASSET_DIR}")
endif()

set(source "// Generated from ${ASSET_DIR}; do not edit.
#include \"host/assets.hpp\"

namespace {
${body}
const host::EmbeddedAsset table[] = {
${table}};
}  // namespace

host::AssetSet ${FUNCTION}() { return table; }
")
# Rewrite only on change, so an unchanged page does not relink the program.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL source)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${source}")
