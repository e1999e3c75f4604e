// A damaged model archive read back: a models.json of 1 MiB and of nearly 8 MiB (the most its
// reader takes) whose list of entries holds one bad value in its middle, with thousands of whole
// entries on either side. What is whole before the damage is read in one pass over the text.
// Target: linear in the size, the big one in well under a second.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "json/reader.h"
#include "log/program_log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "schema/smart_model.h"
#include "smart/smart_models.h"

namespace kestrova::bench {
namespace {

namespace fs = std::filesystem;

// A folder of the temporary directory, removed with everything in it when the process ends.
struct TempDir {
  fs::path path = fs::temp_directory_path() / ("kestrova-bench-archive-" + std::to_string(::getpid()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// An archive of about `bytes` whose list breaks in the middle: whole entries, one value that is
// not JSON, whole entries again up to the size.
std::string damaged_archive(std::size_t bytes) {
  auto model = schema::read_smart_model(json::parse(R"({"version":1,"revision":3,"epoch":1,"tuneId":"t-1",)"
                                                    R"("accepted":true,"params":{"m":{"value":1.5},"uaRef":{"value":2}}})")
                                            .value());
  const auto one = smart::model_archive_text({smart::ArchivedModel{"m1", 1, "replaced", *model}});
  // The entry alone, as the writer puts it inside the list.
  const auto first = one.find('{', one.find('['));
  const std::string entry = one.substr(first, one.rfind('}', one.rfind(']')) + 1 - first);
  const std::string tail = "\n  ],\n  \"v\": 1\n}";
  std::string text = "{\n  \"entries\": [\n";
  bool damaged = false;
  while (text.size() + 2 * entry.size() + tail.size() < bytes) {
    if (!damaged && text.size() > bytes / 2) {
      text += "{\"id\": nope},\n";
      damaged = true;
    }
    text += entry + ",\n";
  }
  return text + entry + tail;
}

void BM_DamagedArchiveRead(benchmark::State& state) {
  static const TempDir temp;
  const auto path = temp.path / "models.json";
  const auto bytes = static_cast<std::size_t>(state.range(0)) * 1024 * 1024 - 4096;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged_archive(bytes);
  auto files = platform::make_system_files();
  platform::SystemClock clock;
  AppLog log(clock, [] { return std::optional<fs::path>(); });
  std::size_t read = 0;
  for (auto _ : state) {
    read = smart::read_model_archive(*files, path, log).size();
    benchmark::DoNotOptimize(read);
  }
  state.counters["file_MiB"] = static_cast<double>(fs::file_size(path)) / (1024.0 * 1024.0);
  state.counters["models"] = static_cast<double>(read);
}
BENCHMARK(BM_DamagedArchiveRead)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace kestrova::bench
