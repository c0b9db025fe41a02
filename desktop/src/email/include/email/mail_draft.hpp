#pragma once
// Opening a new message in the user's mail program with a subject and a body filled in.
#include <chrono>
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

// How long an opener that is still running is given to fail. Without a desktop it knows, xdg-open runs
// the mail program itself and ends only when the user quits it: still running by then, it has taken
// the link.
inline constexpr std::chrono::milliseconds kOpenerGrace{2000};

// Hands the mailto link to the desktop's opener and returns at once; `done` is called once, from the
// default GLib main loop: {other, "Could not open your mail app."} when the opener cannot be started
// (at once) or ends with any status but 0 within `grace`; success when it ends with 0 within `grace`,
// or is still running then. A later end of the opener is reaped and not looked at.
void compose_email(std::string_view subject, std::string_view body, std::function<void(DraftOutcome)> done,
                   std::chrono::milliseconds grace = kOpenerGrace);

}  // namespace email
