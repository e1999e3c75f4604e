// What the window lets in: the page's own addresses, the drag message, and the answers of the
// asset scheme.

#include "host/webkit/page_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrova::host::webkit {
namespace {

TEST(PageRules, OnlyAddressesOnTheProgramsOwnOriginAreThePage) {
  struct Case {
    const char* uri;
    bool page;
  };
  const Case cases[] = {
      {"app://localhost/", true},
      {"app://localhost", true},
      {"app://localhost/assets/index.js?x=1#y", true},
      {"app://localhost?x", true},
      {"app://localhost.evil.example/", false},
      {"app://localhost:8080/", false},
      {"app://localhost@evil.example/", false},
      {"app://other/", false},
      {"https://localhost/", false},
      {"http://127.0.0.1/", false},
      {"about:blank", false},
      {"data:text/html,<script>1</script>", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_page_uri(c.uri), c.page) << c.uri;
}

// The message has to parse as an object whose own "window" is "startDragging"; the id does not
// matter. A text search would wrongly accept the "cmd" case, the nested argument, the bare string
// and the last case, which lacks its closing brace.
TEST(PageRules, OnlyTheStartDraggingWindowOperationIsADragRequest) {
  struct Case {
    const char* message;
    bool drag;
  };
  const Case cases[] = {
      {R"({"id":0,"window":"startDragging"})", true},
      {R"({"window":"startDragging"})", true},
      {R"({"id":1,"cmd":"startDragging"})", false},
      {R"({"id":1,"window":"toggleMaximize"})", false},
      {R"({"id":1,"cmd":"echo","args":{"t":"startDragging"}})", false},
      {R"("startDragging")", false},
      {R"({"window":"startDragging")", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_drag_request(c.message), c.drag) << c.message;
}

std::string body_of(const AssetAnswer& a) {
  gsize size = 0;
  // The pointer is borrowed from the GBytes and has no terminator to rely on, so the copy goes by
  // length.
  const auto* data = static_cast<const char*>(g_bytes_get_data(a.body, &size));
  return std::string(data, size);
}

TEST(PageRules, ThePageAnswersTheRootAndEveryUnknownPathAndAssetsCarryTheirType) {
  auto served = ServedAssets::load(embedded_assets());
  ASSERT_TRUE(served) << served.error();
  const Asset* page = embedded_assets().find("/index.html");
  ASSERT_NE(page, nullptr);

  // A missing script also gets the page with status 200, not a 404.
  for (const char* path : {"/", "", "/index.html", "/no/such/thing", "/assets/missing.js"}) {
    AssetAnswer a = served->answer(path);
    EXPECT_EQ(a.status, 200) << path;
    EXPECT_EQ(a.content_type, "text/html") << path;
    ASSERT_NE(a.body, nullptr) << path;
    // `size` is the length of the served body, not of the stored bytes: the damaged asset below
    // declares 100 for four.
    EXPECT_EQ(g_bytes_get_size(a.body), page->size) << path;
    EXPECT_NE(body_of(a).find("<html"), std::string::npos) << path;
  }
  for (const Asset& asset : embedded_assets().entries()) {
    AssetAnswer a = served->answer(asset.path);
    EXPECT_EQ(a.content_type, content_type_for(asset.path)) << asset.path;
    EXPECT_EQ(g_bytes_get_size(a.body), asset.size) << asset.path;
  }
}

TEST(PageRules, ThePolicyIsThePagesOwn) {
  auto served = ServedAssets::load(embedded_assets());
  ASSERT_TRUE(served) << served.error();
  std::string page = body_of(served->answer("/"));
  if (page.find("Content-Security-Policy") == std::string::npos) GTEST_SKIP() << "the embedded page has no policy";
  // The policy handed out must stand word for word in the page, so the two cannot drift apart.
  EXPECT_NE(page.find(served->policy()), std::string::npos);
  EXPECT_NE(served->policy().find("default-src 'none'"), std::string::npos);
}

TEST(PageRules, ADamagedAssetIsRefusedAtStart) {
  static const std::uint8_t kNotBrotli[] = {0xFF, 0xFF, 0xFF, 0xFF};
  static const Asset kAssets[] = {{"/index.html", "text/html", kNotBrotli, 100}};
  static const AssetTable kTable(kAssets, {});
  // Unpacking happens in load(), so a broken asset shows up here and not at the first request, and
  // the error names its path.
  auto served = ServedAssets::load(kTable);
  ASSERT_FALSE(served);
  EXPECT_NE(served.error().find("/index.html"), std::string::npos);
}

}  // namespace
}  // namespace kestrova::host::webkit
