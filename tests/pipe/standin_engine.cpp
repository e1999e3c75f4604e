#include "pipe/standin_engine.h"

#include <stdlib.h>

#include <fstream>

namespace kestrova::pipe::test {

namespace {

constexpr std::string_view kListening = "listening on ";

}  // namespace

StandinEngine::StandinEngine(std::vector<std::string> args) {
  char folder[] = "/tmp/kestrova-pipe-standin-XXXXXX";
  if (!::mkdtemp(folder)) return;
  dir_ = folder;

  std::vector<std::string> argv = {KESTROVA_ENGINE_STANDIN, "--quiet", "--record", (dir_ / "received.txt").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  if (!child_.start(std::move(argv), {{"KESTROVA_PIPE_DIR", dir_.string()}})) return;

  // The engine prints where it listens once the socket accepts connections.
  auto line = child_.next_line(kEngineWait);
  if (!line) return;
  // The rest of the line after the marker is the path: "listening on /tmp/a/s" gives "/tmp/a/s".
  auto at = line->find(kListening);
  if (at == std::string::npos) return;
  listening_on_ = line->substr(at + kListening.size());
  started_ = true;
}

StandinEngine::~StandinEngine() {
  stop();
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

void StandinEngine::stop() { child_.stop(kEngineWait); }

std::vector<std::string> StandinEngine::received_lines() const {
  std::ifstream in(dir_ / "received.txt", std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace kestrova::pipe::test
