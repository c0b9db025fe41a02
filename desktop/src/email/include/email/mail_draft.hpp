#pragma once
// Opening a new message in the user's mail program with a subject and a body filled in.
#include <functional>
#include <string>
#include <string_view>

#include "kzq/result.hpp"
#include "ops/failure.hpp"

namespace email {

inline constexpr const char* kMailAppFailed = "Could not open your mail app.";

// Every UTF-8 byte except A-Z, a-z, 0-9 and "-._~" as "%" and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view text);

// "mailto:?subject={subject}&body={body}", both percent-encoded.
std::string mailto_url(std::string_view subject, std::string_view body);

using DraftOutcome = kzq::Result<void, ops::CommandError>;

// Hands the mailto link to the desktop's opener and returns at once; `done` is called once, from the
// default GLib main loop when the opener has exited (or at once when it cannot be started). Only an
// opener that exits with status 0 has opened the draft: any other end, or no start at all, gives
// {other, "Could not open your mail app."}.
void compose_email(std::string_view subject, std::string_view body, std::function<void(DraftOutcome)> done);

}  // namespace email
