// Reading a call's arguments: order kept at every depth, a repeated key refused wherever it is.
#include "host/call_args.hpp"

#include <gtest/gtest.h>

namespace {

// dump() gives back the input text unchanged, so order is kept at every depth: zebra stays before
// apple at the top, and b before a inside the array.
TEST(CallArgs, KeepTheOrderTheyWereWrittenIn) {
  const host::ParsedArgs parsed = host::parse_call_args(
      "start_open", R"({"zebra":1,"request":{"passphrase":"p","archive":"/a.zip"},"apple":[{"b":1,"a":2}]})");
  ASSERT_TRUE(parsed.args) << parsed.refusal;
  EXPECT_EQ(parsed.args->dump(),
            R"({"zebra":1,"request":{"passphrase":"p","archive":"/a.zip"},"apple":[{"b":1,"a":2}]})");
}

// The sentence depends on where the key repeats. Twice at the top level gives "has the argument
// ... twice". Inside an argument, at any depth or in an array element, it gives "cannot use its
// argument ...: duplicate field ...".
TEST(CallArgs, RefuseARepeatedKeyOrAnythingButAnObject) {
  struct Case {
    const char* text;
    const char* refusal;
  };
  const Case cases[] = {
      {R"({"request":{"archive":"/first.zip","archive":"/second.zip","passphrase":""}})",
       "The command `start_open` cannot use its argument `request`: duplicate field `archive`."},
      {R"({"request":{"archive":"/a.zip","passphrase":""},"request":{"archive":"/b.zip","passphrase":""}})",
       "The command `start_open` has the argument `request` twice."},
      {R"({"onEvent":1,"request":{"inputs":[{"x":1,"y":2,"x":3}]}})",
       "The command `start_open` cannot use its argument `request`: duplicate field `x`."},
      {R"({"request":{"into":{"a":{"deep":1,"deep":2}}}})",
       "The command `start_open` cannot use its argument `request`: duplicate field `deep`."},
      {R"(["/a.zip"])", "The arguments of \"start_open\" are not a JSON object."},
      {R"({"request":)", "The arguments of \"start_open\" are not a JSON object."},
      {"", "The arguments of \"start_open\" are not a JSON object."},
  };
  // Text that is not an object, text cut short, and empty text all get the same "not a JSON
  // object" sentence.
  for (const Case& c : cases) {
    const host::ParsedArgs parsed = host::parse_call_args("start_open", c.text);
    EXPECT_FALSE(parsed.args) << c.text;
    // The sentence must match exactly, including the command name passed as the first argument.
    EXPECT_EQ(parsed.refusal, c.refusal) << c.text;
  }
  // The same key in different objects is no repetition.
  EXPECT_TRUE(host::parse_call_args("x", R"({"a":{"k":1},"b":{"k":2},"k":[{"k":3},{"k":4}]})").args);
}

}  // namespace
