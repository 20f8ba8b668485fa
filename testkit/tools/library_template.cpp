// library_template: creates the library file that the tests of one run copy instead of each creating
// their own (CTest runs it first, as the fixture every test program's entries require).
//
//   library_template FILE   replaces FILE with a new library as the program creates it
//
// Exit codes: 0 made, 1 it could not be made, 2 usage.

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include <unistd.h>

#include "testkit/library_seed.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: library_template FILE\n";
    return 2;
  }
  const std::filesystem::path path(argv[1]);
  // Made beside the file and renamed onto it, so that a run never copies half a library.
  const std::filesystem::path made = path.string() + ".new-" + std::to_string(getpid());
  try {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(made.string() + suffix);
    testkit::make_library_template(made);
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(made.string() + suffix);
    std::filesystem::rename(made, path);
  } catch (const std::exception& error) {
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(made.string() + suffix, ignored);
    std::cerr << "library_template: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
