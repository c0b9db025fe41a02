# Builds the source file that holds the EFF large wordlist, taken from Debian's diceware package.
# Run as: cmake -DINPUT=<wordlist_en_eff.txt> -DOUTPUT=<file.cpp> -DEXPECTED_SHA256=<hex> -P eff_wordlist.cmake
#
# The published list puts five dice digits and a tab before every word; only the words are kept, each
# followed by a line feed. The result must match the pinned size and digest exactly, so a changed or
# damaged package stops the build instead of silently changing every generated passphrase.

foreach(var INPUT OUTPUT EXPECTED_SHA256)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "eff_wordlist.cmake: ${var} is not set")
  endif()
endforeach()

file(READ "${INPUT}" raw)
string(REGEX REPLACE "[1-6][1-6][1-6][1-6][1-6]\t" "" words "${raw}")

string(LENGTH "${words}" size)
string(SHA256 digest "${words}")
if(NOT size EQUAL 62144 OR NOT digest STREQUAL EXPECTED_SHA256)
  message(FATAL_ERROR
    "the word list from ${INPUT} is not the EFF large wordlist this program is built with "
    "(${size} bytes, SHA-256 ${digest}; expected 62144 bytes, SHA-256 ${EXPECTED_SHA256})")
endif()

file(WRITE "${OUTPUT}.tmp"
  "// Generated at build time from ${INPUT}; do not edit.\n"
  "// EFF large wordlist, (c) Electronic Frontier Foundation, CC BY 3.0 US.\n"
  "#include \"passphrase/wordlist.hpp\"\n\n"
  "namespace kzq::detail {\n\n"
  "namespace {\n"
  "constexpr char kEffLargeWordlist[] = R\"eff(${words})eff\";\n"
  "static_assert(sizeof(kEffLargeWordlist) == kEffWordlistBytes + 1);\n"
  "}  // namespace\n\n"
  "std::string_view eff_wordlist_text() { return {kEffLargeWordlist, kEffWordlistBytes}; }\n\n"
  "}  // namespace kzq::detail\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
