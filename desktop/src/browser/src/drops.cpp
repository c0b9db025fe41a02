#include "browser/drops.hpp"

#include "commands/contract.hpp"
#include "kzq/utf8.hpp"

namespace browser {

void Drops::watch(host::ChannelPtr channel) {
  host::ChannelPtr old;
  {
    std::lock_guard lock(lock_);
    old = std::exchange(channel_, std::move(channel));
  }
  // The old channel is released outside the lock: its last owner may do work as it goes.
}

void Drops::forward(const WindowDragEvent& event) {
  commands::DropEvent message;
  switch (event.kind) {
    case WindowDragEvent::Kind::Over:
      return;
    case WindowDragEvent::Kind::Enter:
      message = commands::DropEvent::enter();
      break;
    case WindowDragEvent::Kind::Leave:
      message = commands::DropEvent::leave();
      break;
    case WindowDragEvent::Kind::Drop: {
      std::vector<std::string> paths;
      paths.reserve(event.paths.size());
      for (const std::string& path : event.paths) paths.push_back(kzq::utf8_lossy(path));
      message = commands::DropEvent::drop(std::move(paths));
      break;
    }
  }
  std::lock_guard lock(lock_);
  if (channel_) static_cast<void>(channel_->send(commands::write_drop_event(message)));
}

void watch_drag_drop(Drops& drops, host::ChannelPtr on_event) { drops.watch(std::move(on_event)); }

}  // namespace browser
