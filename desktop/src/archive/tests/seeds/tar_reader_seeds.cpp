// Writes seed streams for tar_reader_fuzz into the folder named by its argument: streams of our own
// tar writer (folders, files, long names, times past 2^33 in base-256) and variants of them with a pax
// record and a base-256 size.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "walk/tar.hpp"
#include "memory_io.hpp"

namespace {

kzq::ConstBytes bytes_of(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

void fix_checksum(std::string& block) {
  uint32_t sum = 0;
  for (size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<uint8_t>(block[i]);
  char field[8];
  std::snprintf(field, sizeof field, "%06o", sum);
  block.replace(148, 8, std::string(field, 6) + '\0' + ' ');
}

std::string header(const std::string& name, char type, uint64_t size) {
  std::string h(512, '\0');
  h.replace(0, name.size(), name);
  h.replace(100, 7, "0000644");
  char field[13];
  std::snprintf(field, sizeof field, "%011llo", static_cast<unsigned long long>(size));
  h.replace(124, 11, field);
  h.replace(136, 11, "00000000000");
  h[156] = type;
  h.replace(257, 8,
            std::string("ustar\0"
                        "00",
                        8));
  fix_checksum(h);
  return h;
}

std::string padded(const std::string& data) { return data + std::string((512 - data.size() % 512) % 512, '\0'); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  auto save = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
  };

  testing_support::MemoryWriter out;
  {
    kzq::TarWriter tar(out);
    const std::string small = "hello, tar";
    testing_support::MemoryReader a(bytes_of(small));
    (void)tar.append_folder("folder/", 1600000000);
    (void)tar.append_file("folder/a.txt", small.size(), 1600000000, a);
    const std::string long_name = "folder/" + std::string(150, 'n') + "/\xC3\xA9t\xC3\xA9.txt";
    testing_support::MemoryReader b(bytes_of(small));
    (void)tar.append_file(long_name, small.size(), uint64_t{1} << 34, b);
    testing_support::MemoryReader empty(kzq::ConstBytes{});
    (void)tar.append_file("folder/empty", 0, 0, empty);
    (void)tar.finish();
  }
  save("ours", out.data);

  // The first file's size in the GNU base-256 form.
  std::string base256 = out.data;
  std::string file_block = base256.substr(512, 512);
  file_block.replace(124, 12, std::string("\x80\0\0\0\0\0\0\0\0\0\0\x0A", 12));
  fix_checksum(file_block);
  base256.replace(512, 512, file_block);
  save("base256-size", base256);

  // A pax record naming the next entry.
  const std::string record = "28 path=pax/named/by/record\n";
  const std::string pax = header("PaxHeaders/x", 'x', record.size()) + padded(record) + header("short", '0', 3) +
                          padded("abc") + std::string(1024, '\0');
  save("pax", pax);
  return 0;
}
