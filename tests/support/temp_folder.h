#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrova::test_support {

// A fresh folder under the system's temporary folder, unique across test processes running at
// once; removed with everything in it at the end.
class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The whole file as bytes; empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);

}  // namespace kestrova::test_support
