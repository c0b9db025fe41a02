#include "browser/drops.hpp"

#include "notice/notice.hpp"
#include "contract/contract.hpp"

namespace browser {

void Drops::watch(host::ChannelPtr channel) {
  host::ChannelPtr old;
  {
    std::lock_guard lock(lock_);
    old = std::exchange(channel_, std::move(channel));
  }
  // The old channel is released outside the lock: its last owner may do work as it goes.
}

std::vector<std::string> Drops::forward(const WindowDragEvent& event) {
  contract::DropEvent message;
  std::vector<std::string> refused;
  switch (event.kind) {
    case WindowDragEvent::Kind::Over: return refused;
    case WindowDragEvent::Kind::Enter: message = contract::DropEvent::enter(); break;
    case WindowDragEvent::Kind::Leave: message = contract::DropEvent::leave(); break;
    case WindowDragEvent::Kind::Drop:
      // Shown with U+FFFD such a name would name another file (or none): never hand it on.
      refused = notice::unreadable_paths(event.paths);
      message = refused.empty() ? contract::DropEvent::drop(event.paths) : contract::DropEvent::leave();
      break;
  }
  std::lock_guard lock(lock_);
  if (channel_) static_cast<void>(channel_->send(contract::write_drop_event(message)));
  return refused;
}

void watch_drag_drop(Drops& drops, host::ChannelPtr on_event) { drops.watch(std::move(on_event)); }

}  // namespace browser
