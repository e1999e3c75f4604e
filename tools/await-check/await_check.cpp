// kestrova-await-check FOLDER...: reports every temporary made inside a co_await expression in
// the C++ sources under the folders (see await_scan.h). Exits 1 when it finds one, 2 when a
// folder cannot be read.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "await_scan.h"

namespace fs = std::filesystem;

namespace {

// The comparison is exact and case-sensitive, so a file named x.CPP or one without an extension is
// left out of a folder walk.
bool is_source(const fs::path& path) {
  const std::string ext = path.extension().string();
  return ext == ".cpp" || ext == ".h" || ext == ".hpp" || ext == ".cc" || ext == ".ipp";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: kestrova-await-check FOLDER...\n", stderr);
    return 2;
  }
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    fs::path root(argv[i]);
    // A file named directly on the command line is scanned whatever its extension; is_source
    // filters only what a folder walk turns up.
    if (fs::is_regular_file(root, ec)) {
      files.push_back(root);
      continue;
    }
    // A default-constructed iterator is the end marker. With ec passed in, a folder that cannot be
    // opened sets ec instead of throwing, which leads to exit code 2.
    fs::recursive_directory_iterator it(root, ec), end;
    if (ec) {
      std::fprintf(stderr, "kestrova-await-check: cannot read %s: %s\n", argv[i], ec.message().c_str());
      return 2;
    }
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      if (it->is_regular_file(ec) && is_source(it->path())) files.push_back(it->path());
    }
  }
  // Directory iteration has no defined order, so sorting keeps the report the same from run to
  // run.
  std::ranges::sort(files);
  std::size_t found = 0;
  for (const fs::path& file : files) {
    // Binary mode hands the scanner the bytes as stored; its tokenizer skips carriage returns
    // itself.
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    for (const auto& f : kestrova::await_check::scan_source(text.str())) {
      ++found;
      std::printf("%s:%zu: a temporary in a co_await expression (%s): co_await %s\n", file.string().c_str(), f.line,
                  f.reason.c_str(), f.expression.c_str());
    }
  }
  if (found == 0) {
    std::printf("kestrova-await-check: %zu files, no temporary in a co_await expression\n", files.size());
    return 0;
  }
  std::printf(
      "kestrova-await-check: %zu finding(s). Name the value first and await the name; a line that was "
      "reviewed and is fine carries `%s <why>`.\n",
      found, std::string(kestrova::await_check::kReviewedMarker).c_str());
  return 1;
}
