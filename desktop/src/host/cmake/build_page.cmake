# Builds the page in WEB_DIR (npm ci when its lock file changed, then npm run build) and embeds the
# three files of WEB_DIR/dist. One build at a time: both build flavours share WEB_DIR.
cmake_minimum_required(VERSION 3.25)
string(SHA256 dir_hash "${WEB_DIR}")
file(LOCK "/tmp/nebbet-page-${dir_hash}.lock" GUARD PROCESS TIMEOUT 1800)

# npm ci, only when package-lock.json changed since the last install.
execute_process(COMMAND "${WEB_DIR}/tools/ensure-deps.sh" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm ci failed in ${WEB_DIR}")
endif()
execute_process(COMMAND "${NPM}" run build WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm run build failed in ${WEB_DIR}")
endif()

set(ASSET_DIR "${WEB_DIR}/dist")
set(EXPECT_PAGE ON)
include("${CMAKE_CURRENT_LIST_DIR}/embed_assets.cmake")
