#pragma once
// The relay that passes files dragged onto the window to the page, as DropEvent messages on the one
// channel the page registered.
#include <mutex>
#include <string>
#include <vector>

#include "host/channel.hpp"

namespace browser {

// A drag-and-drop event of the main window. Paths are the native bytes of local files.
struct WindowDragEvent {
  enum class Kind { Enter, Over, Drop, Leave };
  Kind kind = Kind::Enter;
  std::vector<std::string> paths;  // the dragged items on Enter, the dropped ones on Drop
};

class Drops {
 public:
  // Replaces the registered channel: later events go only to `channel`.
  void watch(host::ChannelPtr channel);
  // Sends the event's DropEvent on the registered channel (enter, leave, or drop with the paths);
  // Over sends nothing, and with no channel the event is lost. A failed send is ignored. A drop that
  // holds a path which is not UTF-8 is refused whole (sent as a leave, so the page stops showing the
  // drop): those paths are returned, for the notice that names them.
  std::vector<std::string> forward(const WindowDragEvent& event);

 private:
  // Held while sending, so an event never goes to a channel that is being replaced.
  std::mutex lock_;
  host::ChannelPtr channel_;
};

// Registers the page's channel for drop events.
void watch_drag_drop(Drops& drops, host::ChannelPtr on_event);

}  // namespace browser
