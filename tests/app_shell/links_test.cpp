/*
 * Checks which links may reach the browser: `open_url` compares the text with a list of allowed
 * hosts, a length limit and a set of characters, and passes it on unchanged only if all of them
 * fit. A refusal has one fixed text and leaves the shell uncalled.
 */
#include <gtest/gtest.h>

#include "app/links.h"
#include "platform/fake/shell_open_fake.h"

namespace kestrova::app {
namespace {

constexpr std::string_view kRefused = "refused: only plain quorel.com URLs are allowed";

TEST(OpenUrl, AllowListOfHostsSchemesAndCharacters) {
  const std::string long_ok = "https://quorel.com/" + std::string(kMaxLinkLength - 19, 'a');
  struct Case {
    std::string url;
    bool allowed;
  };
  // Scheme and host are compared with case and must be followed directly by a slash, which rules
  // out ports, user info and longer host names. An & is refused even though it is common in
  // queries. The case with a zero byte gives its length, 19 + 3 = 22, because the text would
  // otherwise end at "a" and be allowed.
  const Case cases[] = {
      {"https://kestrova.quorel.com/releases/1.4.0", true},
      {"https://www.quorel.com/help?topic=fans#curves", true},
      {"https://quorel.com/", true},  // exactly a prefix
      {"https://quorel.com/a%20b", true},
      {"https://quorel.com/~x/-._:@!$'()*+,;=[]", true},
      {"https://quorel.com/@evil.example", true},  // a path on the allowed host, not userinfo
      {long_ok, true},
      {long_ok + "a", false},
      {"http://quorel.com/", false},
      {"https://QUOREL.com/", false},
      {"HTTPS://quorel.com/", false},
      {"https://quorel.com", false},               // no slash after the host
      {"https://quorel.com.evil.example/", false},  // another host that starts alike
      {"https://quorel.com:443/", false},
      {"https://user@quorel.com/", false},
      {"https://evil.example/https://quorel.com/", false},
      {"https://evil.example\\@quorel.com/", false},
      {"https://quorel.com/\\..\\x", false},
      {"https://quorel.com/a&b", false},
      {"https://quorel.com/a b", false},
      {"https://quorel.com/\"x\"", false},
      {"https://quorel.com/{x}", false},
      {"https://quorel.com/é", false},
      {"https://quorel.com/a\nb", false},
      {"https://quorel.com/a\tb", false},
      {std::string("https://quorel.com/a\0b", 22), false},
      {"https://quorel.com/a|b", false},
      {"https://quorel.com/a<b>", false},
      {"https://quorel.com/a^b", false},
      {"https://quorel.com/`x`", false},
      {" https://quorel.com/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"mailto:help@quorel.com", false},
      {"", false},
  };
  for (const auto& c : cases) {
    platform::FakeShellOpen shell;
    auto result = open_url(shell, c.url);
    if (c.allowed) {
      EXPECT_TRUE(result) << c.url;
      EXPECT_EQ(shell.calls(), std::vector<std::string>{"url " + c.url});
    } else {
      // Stops here on failure, since reading the error of a successful result is not valid.
      ASSERT_FALSE(result) << c.url;
      EXPECT_EQ(result.error(), kRefused) << c.url;
      EXPECT_TRUE(shell.calls().empty()) << c.url;
    }
  }
}

TEST(OpenUrl, BrowserFailureAndOtherHostSettings) {
  platform::FakeShellOpen shell;
  shell.set_failure("ShellExecute code 31");
  EXPECT_EQ(open_url(shell, "https://quorel.com/").error(), "could not open the browser (ShellExecute code 31)");

  // The list decides what is allowed; the separate name only appears in the refusal text.
  LinkHosts hosts{{"docs.example.org", "example.org", "www.example.org"}, "example.org"};
  // The given hosts replace the built-in ones. The shell is still set to fail, so getting the
  // refusal text shows that the check comes first.
  EXPECT_EQ(open_url(shell, "https://quorel.com/", hosts).error(), "refused: only plain example.org URLs are allowed");
  EXPECT_EQ(check_link("https://docs.example.org/x", hosts), Status{});
}

}  // namespace
}  // namespace kestrova::app
