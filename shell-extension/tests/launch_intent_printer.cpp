// The desktop program's own reading of its command line and standard input, without its window: placed
// as "parcelry" beside a copy of the extension, it writes the launch intent's JSON to "launch.json" in
// its own folder, then an empty "done". It never outlives a minute.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

#include "contract/contract.hpp"
#include "startup/launch.hpp"

namespace {

void write_whole(const std::string& path, const std::string& bytes) {
  const std::string temp = path + ".part";
  std::ofstream out(temp, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out || rename(temp.c_str(), path.c_str()) != 0) std::exit(4);
}

}  // namespace

int main(int argc, char** argv) {
  alarm(240);  // far above any run, even on a slow, loaded machine; never left behind for ever
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return 3;
  std::string folder(buffer, static_cast<size_t>(n));
  folder.resize(folder.rfind('/'));
  const contract::Launch launch = startup::parse_launch(startup::launch_arguments(argc, argv, STDIN_FILENO));
  write_whole(folder + "/launch.json", contract::write_launch(launch));
  write_whole(folder + "/done", "");
  return 0;
}
