// parcelry: the desktop program. One window showing the embedded page.
#include "kzq/platform.hpp"
#include "startup/startup.hpp"

int main(int argc, char** argv) {
  // A deep tree keeps a folder open per level while it is encrypted; the customary soft limit of 1024
  // would end such a job for no reason of its own. Without it the work simply meets the lower limit.
  (void)kzq::platform::raise_open_file_limit();
  startup::run(argc, argv);
}
