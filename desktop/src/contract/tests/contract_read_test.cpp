// The request readers: every form the page may send, and what each refuses.
#include <string>

#include <gtest/gtest.h>

#include "contract/contract.hpp"

namespace contract {
namespace {

using json = nlohmann::ordered_json;  // as the window reads arguments: in the order written

// One row per input: the JSON text to read, and the summary or refusal message it must give.
struct Case {
  const char* input;     // JSON text
  const char* expected;  // the record as summarised below, or the refusal's message
};

// Secrets print as quoted text or as null, so an empty passphrase stays distinct from an absent
// one.
std::string summary(const std::optional<kzq::SecretBytes>& s) {
  return s ? "\"" + std::string(s->view()) + "\"" : "null";
}
std::string summary(const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "null"; }
std::string summary(ArchiveFormat f) { return f == ArchiveFormat::Default ? "default" : "compatible"; }

// A refusal summarises as its message alone. An accepted request lists its inputs joined by
// commas, then the format and the passphrase, so one string comparison checks every field.
std::string summary(const kzq::Result<ProtectRequest, ArgError>& r) {
  if (!r) return r.error().message;
  std::string inputs;
  for (const std::string& i : r->inputs) inputs += (inputs.empty() ? "" : ",") + i;
  return "inputs=[" + inputs + "] format=" + summary(r->format) + " passphrase=" + summary(r->passphrase);
}

// The open request's passphrase is always present, so it is quoted directly, while into and the
// expected fingerprint may print as null.
std::string summary(const kzq::Result<OpenRequest, ArgError>& r) {
  if (!r) return r.error().message;
  return "archive=" + r->archive + " passphrase=\"" + std::string(r->passphrase.view()) +
         "\" into=" + summary(r->into) + " expected=" + summary(r->expected_sha256);
}

std::string summary(const kzq::Result<ArchiveFormat, ArgError>& r) { return r ? summary(*r) : r.error().message; }

// A request is accepted in two forms. The object form skips unknown keys such as "note" and lets
// passphrase be missing, null or a string. The array form must have exactly three elements in
// field order. The format is either a bare string or a one-key map whose value is null, such as
// {"compatible":null}. An empty inputs list is accepted, since the reader does not require a path.
TEST(ContractRead, ProtectRequest) {
  // Several rules show up in the refusals. Missing keys are named exactly, and case counts, so
  // "Inputs" is missing. The format matches only the lower-case names. A short array reports the
  // three elements it needs, and a long one reports that fewer were expected. Reading stops at the
  // first ill-typed value in the order written, so {"format":7,"inputs":3} blames the format while
  // the reverse order blames the inputs. An input path holding U+0000 is refused in both forms.
  const Case cases[] = {
      // accepted
      {R"({"inputs":["/a","/b c"],"format":"default","passphrase":"twelve chars"})",
       R"(inputs=[/a,/b c] format=default passphrase="twelve chars")"},
      {R"({"inputs":["/a"],"format":"compatible"})", "inputs=[/a] format=compatible passphrase=null"},
      {R"({"inputs":["/a"],"format":"default","passphrase":null})", "inputs=[/a] format=default passphrase=null"},
      {R"({"note":"hi","inputs":["/a"],"format":"default"})", "inputs=[/a] format=default passphrase=null"},
      {R"({"inputs":[],"format":{"compatible":null}})", "inputs=[] format=compatible passphrase=null"},
      {R"({"inputs":["/a"],"format":{"default":null},"passphrase":""})", R"(inputs=[/a] format=default passphrase="")"},
      {R"([["/a","/b"],"compatible",null])", "inputs=[/a,/b] format=compatible passphrase=null"},
      {R"([["/a"],"default","pw"])", R"(inputs=[/a] format=default passphrase="pw")"},
      // refused: the whole value
      {"5", "invalid type: integer `5`, expected struct ProtectRequest"},
      {"null", "invalid type: null, expected struct ProtectRequest"},
      {R"("inputs")", "invalid type: string, expected struct ProtectRequest"},
      {"true", "invalid type: boolean `true`, expected struct ProtectRequest"},
      // refused: fields of the object form
      {"{}", "missing field `inputs`"},
      {R"({"format":"default"})", "missing field `inputs`"},
      {R"({"Inputs":["/a"],"format":"default"})", "missing field `inputs`"},
      {R"({"inputs":["/a"]})", "missing field `format`"},
      {R"({"inputs":["/a"],"format":null})", "invalid type: null, expected string or map"},
      {R"({"inputs":"/a","format":"default"})", "invalid type: string, expected a sequence"},
      {R"({"inputs":null,"format":"default"})", "invalid type: null, expected a sequence"},
      {R"({"inputs":["/a",3],"format":"default"})", "invalid type: integer `3`, expected a string"},
      {R"({"inputs":["/a"],"format":"Default"})", "unknown variant `Default`, expected `default` or `compatible`"},
      {R"({"inputs":["/a"],"format":"zip"})", "unknown variant `zip`, expected `default` or `compatible`"},
      {R"({"inputs":["/a"],"format":"default","passphrase":12})", "invalid type: integer `12`, expected a string"},
      {R"({"inputs":["/a"],"format":"default","passphrase":["x"]})", "invalid type: sequence, expected a string"},
      // the first ill-typed value in the order written ends reading, whatever its key's name
      {R"({"passphrase":5,"inputs":3,"format":"default"})", "invalid type: integer `5`, expected a string"},
      {R"({"inputs":3,"format":7})", "invalid type: integer `3`, expected a sequence"},
      {R"({"format":7,"inputs":3})", "invalid type: integer `7`, expected string or map"},
      // a path holding U+0000 would name a shorter one
      {R"({"inputs":["/a","/etc\u0000nope"],"format":"default"})",
       "invalid value: string with a NUL character, expected a path"},
      {R"([["\u0000"],"default",null])", "invalid value: string with a NUL character, expected a path"},
      // refused: the array form
      {"[]", "invalid length 0, expected struct ProtectRequest with 3 elements"},
      {R"([["/a"],"default"])", "invalid length 2, expected struct ProtectRequest with 3 elements"},
      {R"([["/a"],"default",null,null])", "invalid length 4, expected fewer elements in array"},
      {R"([["/a"],"other",null])", "unknown variant `other`, expected `default` or `compatible`"},
      {R"(["/a","default",null])", "invalid type: string, expected a sequence"},
  };
  // Each input is parsed as ordered JSON, so its keys reach the reader in the order written, which
  // the first-error rows rely on. The input is printed to name a failing row.
  for (const Case& c : cases) EXPECT_EQ(summary(protect_request_arg(json::parse(c.input))), c.expected) << c.input;
}

// An open request needs archive and passphrase, while into and expectedSha256 may be missing or
// null. The passphrase may be empty but not null. Text is kept as given: an empty into stays "",
// and the fingerprint "AB cd" is neither checked nor changed. The array form takes three or four
// elements, so the fingerprint may be left off but into may not.
TEST(ContractRead, OpenRequest) {
  // As with protect requests, the first ill-typed value in the written order ends reading. So
  // {"into":5,"archive":null,...} reports the integer, not the null archive. A NUL in the archive
  // path or in into is refused as not a path, and a fifth array element is too many.
  const Case cases[] = {
      // accepted
      {R"({"archive":"/d/a.kzqz","passphrase":"pw"})", R"(archive=/d/a.kzqz passphrase="pw" into=null expected=null)"},
      {R"({"archive":"a.zip","passphrase":"","into":"/out","expectedSha256":"AB cd"})",
       R"(archive=a.zip passphrase="" into="/out" expected="AB cd")"},
      {R"({"archive":"a.zip","passphrase":"","into":"","expectedSha256":null,"x":1})",
       R"(archive=a.zip passphrase="" into="" expected=null)"},
      {R"(["/d/a.kzqz","",null])", R"(archive=/d/a.kzqz passphrase="" into=null expected=null)"},
      {R"(["/d/a.kzqz","pw","/o","ff"])", R"(archive=/d/a.kzqz passphrase="pw" into="/o" expected="ff")"},
      {R"(["/d/a.kzqz","pw",null,null])", R"(archive=/d/a.kzqz passphrase="pw" into=null expected=null)"},
      // refused: the whole value
      {"1.5", "invalid type: floating point `1.5`, expected struct OpenRequest"},
      {R"("a.kzqz")", "invalid type: string, expected struct OpenRequest"},
      {"-3", "invalid type: integer `-3`, expected struct OpenRequest"},
      // refused: fields of the object form
      {"{}", "missing field `archive`"},
      {R"({"passphrase":"pw"})", "missing field `archive`"},
      {R"({"archive":"a"})", "missing field `passphrase`"},
      {R"({"archive":"a","passphrase":null})", "invalid type: null, expected a string"},
      {R"({"archive":null,"passphrase":""})", "invalid type: null, expected a string"},
      {R"({"archive":["a"],"passphrase":""})", "invalid type: sequence, expected a string"},
      {R"({"archive":"a","passphrase":"","into":5})", "invalid type: integer `5`, expected a string"},
      {R"({"archive":"a","passphrase":"","expectedSha256":{}})", "invalid type: map, expected a string"},
      {R"({"into":5,"archive":null,"passphrase":""})", "invalid type: integer `5`, expected a string"},
      {R"({"archive":"/d/alpha.txt\u0000.kzqz","passphrase":""})",
       "invalid value: string with a NUL character, expected a path"},
      {R"({"archive":"/a.zip","passphrase":"","into":"/tmp\u0000/x"})",
       "invalid value: string with a NUL character, expected a path"},
      // refused: the array form
      {R"(["/d/a.kzqz",null,null])", "invalid type: null, expected a string"},
      {R"(["/d/a.kzqz",""])", "invalid length 2, expected struct OpenRequest with 4 elements"},
      {"[]", "invalid length 0, expected struct OpenRequest with 4 elements"},
      {R"(["a","",null,null,null])", "invalid length 5, expected fewer elements in array"},
      {R"(["a","",null,false])", "invalid type: boolean `false`, expected a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(summary(open_request_arg(json::parse(c.input))), c.expected) << c.input;
}

// A format reads from a string, or from a map with exactly one key whose value is null. Matching
// is exact, so a capital letter, a leading space or the empty string is an unknown variant. A map
// with two keys or none is refused by its length. A non-null value is refused as not a unit
// variant. Any other JSON type, null included, is refused as neither string nor map.
TEST(ContractRead, ArchiveFormat) {
  const Case cases[] = {
      {R"("default")", "default"},
      {R"("compatible")", "compatible"},
      {R"({"default":null})", "default"},
      {R"({"compatible":null})", "compatible"},
      {R"("Default")", "unknown variant `Default`, expected `default` or `compatible`"},
      {R"("")", "unknown variant ``, expected `default` or `compatible`"},
      {R"(" default")", "unknown variant ` default`, expected `default` or `compatible`"},
      {R"({"zip":null})", "unknown variant `zip`, expected `default` or `compatible`"},
      {R"({"default":null,"compatible":null})", "invalid length 2, expected map with a single key"},
      {"{}", "invalid length 0, expected map with a single key"},
      {R"({"default":1})", "invalid type: integer `1`, expected unit variant"},
      {R"({"compatible":{}})", "invalid type: map, expected unit variant"},
      {"0", "invalid type: integer `0`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {R"(["default"])", "invalid type: sequence, expected string or map"},
  };
  for (const Case& c : cases) EXPECT_EQ(summary(archive_format_arg(json::parse(c.input))), c.expected) << c.input;
}

}  // namespace
}  // namespace contract
