// record-read [--value] RECORD FILE
// Reads FILE as RECORD and prints its compact JSON (exit 0) or the reader's error (exit 1).
// With --value the file is parsed into a value first and read through the parsed-value path.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "support/record_dispatch.hpp"

namespace {

int usage() {
  std::cerr << "usage: record-read [--value] RECORD FILE\nrecords:";
  for (const auto& r : omra::test::known_records()) std::cerr << ' ' << r;
  std::cerr << '\n';
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool value_path = false;
  int i = 1;
  if (i < argc && std::string(argv[i]) == "--value") {
    value_path = true;
    ++i;
  }
  if (argc - i != 2) return usage();
  std::string record = argv[i], file = argv[i + 1];
  if (!omra::test::is_known_record(record)) return usage();
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::cerr << "record-read: cannot open " << file << '\n';
    return 2;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto r = omra::test::read_record_as_json(record, bytes, value_path);
  if (!r) {
    std::cout << r.error() << '\n';
    return 1;
  }
  std::cout << *r << '\n';
  return 0;
}
