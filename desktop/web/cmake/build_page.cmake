# Builds the page of WEB_DIR into OUT_DIR (npm ci when its lock file changed, then the type check, the
# production build and its check) and embeds the three files written there. The build folders of all
# flavours share WEB_DIR's packages and type-check state, so one page build runs at a time.
cmake_minimum_required(VERSION 3.25)
foreach(var WEB_DIR OUT_DIR OUTPUT FUNCTION BROTLI EMBED_ASSETS)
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

set(ASSET_DIR "${OUT_DIR}")
set(EXPECT_PAGE ON)
include("${EMBED_ASSETS}")
