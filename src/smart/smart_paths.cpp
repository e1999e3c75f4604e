/*
 * Works out paths inside the data folder's "smart" subfolder, and reads and replaces files given
 * by path. The named paths all come from smart_dir, so an unnamed data folder makes each of them
 * empty in the same way. The path functions only compute names; the writer is what changes the
 * disk, and it takes its target from the caller.
 */
#include "smart/smart_paths.h"

#include "settings/storage.h"

namespace kestrova::smart {

namespace {

OptionalPath in_smart(const platform::Environment& env, std::string_view name) {
  auto dir = smart_dir(env);
  if (!dir) return std::nullopt;
  return *dir / name;
}

}  // namespace

OptionalPath smart_dir(const platform::Environment& env) {
  auto data = settings::app_data_dir(env);
  if (!data) return std::nullopt;
  return *data / "smart";
}

platform::FileResult<std::string> read_smart_file(platform::Files& files, const std::filesystem::path& path,
                                                  std::uint64_t max_bytes) {
  return files.read_file(path, max_bytes);
}

OptionalPath smart_models_path(const platform::Environment& env) { return in_smart(env, "models.json"); }
OptionalPath smart_history_path(const platform::Environment& env) { return in_smart(env, "history.jsonl"); }
OptionalPath curves_snapshot_path(const platform::Environment& env) { return in_smart(env, "curves-snapshot.json"); }
OptionalPath trial_dir(const platform::Environment& env) { return in_smart(env, "trial"); }

Status write_smart_file_atomic(platform::Files& files, const std::filesystem::path& target, std::string_view bytes) {
  auto parent = target.parent_path();
  // A bare name such as "models.json" has an empty parent, so it is refused before the disk is
  // touched.
  if (parent.empty()) return fail("no parent folder");
  if (auto made = files.create_directories(parent); !made)
    return fail("create " + parent.string() + ": " + made.error().message);
  auto temp = target;
  // Targets that differ only in extension share this name, so writes to them must not overlap.
  temp.replace_extension("tmp");
  // The result of the removal is dropped, so the caller sees the write or rename error that came
  // first.
  auto failed = [&](const platform::FileError& e) {
    (void)files.remove(temp);
    return fail("write " + target.string() + ": " + e.message);
  };
  if (auto written = platform::write_new_file(files, temp, bytes, true); !written) return failed(written.error());
  // Until this step succeeds the old target is still in place.
  if (auto renamed = files.rename_replace(temp, target); !renamed) return failed(renamed.error());
  return {};
}

}  // namespace kestrova::smart
