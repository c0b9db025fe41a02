// Stands in for the desktop program beside a copy of the extension: it writes, into its own folder, its
// argument vector ("argv", each argument ended by a NUL byte), everything it read from standard input
// ("stdin"), how many of its other descriptors lead to the same pipe as standard input ("stdin-sharers"),
// the numbers of its descriptors from 3 up, each followed by a space ("descriptors"), and last a marker
// ("done"). PARCELRY_FAKE_MODE=exit makes it end at once without reading anything.
// It never outlives a minute, even when its input never ends.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string own_folder() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) std::exit(3);
  std::string path(buffer, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

void write_whole(const std::string& path, const std::string& bytes) {
  std::string temp = path + ".part";
  std::ofstream out(temp, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out || rename(temp.c_str(), path.c_str()) != 0) std::exit(4);
}

int sharers_of_stdin() {
  struct stat in {};
  if (fstat(0, &in) != 0 || !S_ISFIFO(in.st_mode)) return 0;
  int sharers = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) std::exit(5);
  while (dirent* entry = readdir(dir)) {
    int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd == 0 || fd == dirfd(dir)) continue;
    struct stat other {};
    if (fstat(fd, &other) == 0 && S_ISFIFO(other.st_mode) && other.st_ino == in.st_ino && other.st_dev == in.st_dev) {
      ++sharers;
    }
  }
  closedir(dir);
  return sharers;
}

// Read first thing, before this program opens anything of its own.
std::string inherited_descriptors() {
  std::string list;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) std::exit(5);
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd >= 3 && fd != dirfd(dir)) list += std::string(entry->d_name) + " ";
  }
  closedir(dir);
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  // A launch that leaves standard input open for ever must not leave this behind; far above any run, even
  // on a slow, loaded machine.
  alarm(240);
  const char* mode = std::getenv("PARCELRY_FAKE_MODE");
  if (mode != nullptr && std::string(mode) == "exit") return 0;
  const std::string descriptors = inherited_descriptors();
  const std::string folder = own_folder();
  std::string args;
  for (int i = 0; i < argc; ++i) {
    args += argv[i];
    args += '\0';
  }
  write_whole(folder + "/argv", args);
  write_whole(folder + "/stdin-sharers", std::to_string(sharers_of_stdin()));
  write_whole(folder + "/descriptors", descriptors);
  std::string input;
  if (argc == 3 && std::string(argv[2]) == "--paths-from-stdin") {
    char buffer[8192];
    for (;;) {
      ssize_t n = read(0, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      input.append(buffer, static_cast<size_t>(n));
    }
  }
  write_whole(folder + "/stdin", input);
  write_whole(folder + "/done", "");
  return 0;
}
