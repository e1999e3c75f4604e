// An embedded asset's content, for programs built without a brotli decoder: the generator keeps
// an uncompressed copy of each embedded asset beside its compressed bytes.

#include "host/browser/browser_host.h"

namespace kestrova::host::browser {

Result<std::string> decompress_asset(const Asset& asset) {
  auto plain = embedded_plain_copy(asset);
  if (!plain || plain->size() != asset.size) {
    return fail("the asset " + std::string(asset.path) + " has no uncompressed copy in this program");
  }
  return std::string(*plain);
}

}  // namespace kestrova::host::browser
