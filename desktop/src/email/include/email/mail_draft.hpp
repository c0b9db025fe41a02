#pragma once
// Opening a new message in the user's mail program with a subject and a body filled in.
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

// Hands the mailto link to the desktop's opener and returns without waiting. A start that fails
// gives {other, "Could not open your mail app."}.
kzq::Result<void, ops::CommandError> compose_email(std::string_view subject, std::string_view body);

}  // namespace email
