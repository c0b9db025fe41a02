#include "email/mail_draft.hpp"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <utility>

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

namespace {

DraftOutcome mail_app_failed() { return DraftOutcome(ops::CommandError{ops::FailureKind::Other, kMailAppFailed}); }

// One link handed to the opener: answered once, by the opener's end or by the end of the grace,
// whichever comes first. Main loop only.
struct HandOff {
  std::function<void(DraftOutcome)> done;
  guint grace = 0;  // the timer source, while it runs

  void answer(DraftOutcome outcome) {
    if (!done) return;
    if (grace != 0) g_source_remove(std::exchange(grace, 0));
    std::exchange(done, nullptr)(std::move(outcome));
  }
};

}  // namespace

void compose_email(std::string_view subject, std::string_view body, std::function<void(DraftOutcome)> done,
                   std::chrono::milliseconds grace) {
  auto hand_off = std::make_shared<HandOff>();
  hand_off->done = std::move(done);
  // xdg-open exits with a failure (3: no program for mailto:) when no mail program took the link. The
  // watch reaps the opener whenever it ends, also long after the answer.
  const auto started = process::start_watched({"xdg-open", mailto_url(subject, body)}, [hand_off](bool opened) {
    hand_off->answer(opened ? DraftOutcome() : mail_app_failed());
  });
  if (!started) return hand_off->answer(mail_app_failed());
  using Held = std::shared_ptr<HandOff>;
  const auto ms = static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(grace.count(), 0, G_MAXUINT));
  hand_off->grace = g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      +[](gpointer data) -> gboolean {
        HandOff& running = **static_cast<Held*>(data);
        running.grace = 0;  // this source ends with this call
        running.answer(DraftOutcome());
        return G_SOURCE_REMOVE;
      },
      new Held(hand_off), +[](gpointer data) { delete static_cast<Held*>(data); });
}

}  // namespace email
