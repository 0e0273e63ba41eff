// Runs the file_md5 command body on one file and prints the digest, for bench/file_md5.sh.
#include <cstdio>

#include "files/files.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  auto sum = vm::files::file_md5(argv[1]);
  if (!sum) {
    std::fprintf(stderr, "%s\n", sum.error().c_str());
    return 1;
  }
  std::printf("%s\n", sum->c_str());
  return 0;
}
