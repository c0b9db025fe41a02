#include "email/mail_draft.hpp"

#include <memory>

#include "process/start_program.hpp"

namespace email {

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                       b == '.' || b == '_' || b == '~';
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
  }
  return out;
}

std::string mailto_url(std::string_view subject, std::string_view body) {
  return "mailto:?subject=" + percent_encode(subject) + "&body=" + percent_encode(body);
}

void compose_email(std::string_view subject, std::string_view body, std::function<void(DraftOutcome)> done) {
  auto shared = std::make_shared<std::function<void(DraftOutcome)>>(std::move(done));
  auto failed = [] { return DraftOutcome(ops::CommandError{ops::FailureKind::Other, kMailAppFailed}); };
  // xdg-open exits with a failure (3: no program for mailto:) when no mail program took the link; a
  // started opener alone says nothing about the draft.
  const auto started = process::start_watched({"xdg-open", mailto_url(subject, body)}, [shared, failed](bool opened) {
    (*shared)(opened ? DraftOutcome() : failed());
  });
  if (!started) (*shared)(failed());
}

}  // namespace email
