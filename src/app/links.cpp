/*
 * Lets a link reach the system's browser only if it is an https address on a listed host, within
 * the length limit and made of permitted ASCII characters.
 */
#include "app/links.h"

#include <algorithm>

namespace kestrova::app {

namespace {

constexpr std::string_view kAllowedMarks = "-._~:/?#[]@!$'()*+,;=%";

bool allowed_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         kAllowedMarks.find(c) != std::string_view::npos;
}

}  // namespace

Status check_link(std::string_view url, const LinkHosts& hosts) {
  auto refused = [&] { return fail("refused: only plain " + hosts.maker_domain + " URLs are allowed"); };
  const bool on_allowed_host = std::ranges::any_of(
      hosts.hosts, [&](const std::string& host) { return url.starts_with("https://" + host + "/"); });
  if (!on_allowed_host || url.size() > kMaxLinkLength) return refused();
  if (!std::ranges::all_of(url, allowed_char)) return refused();
  return {};
}

Status open_url(platform::ShellOpen& shell, std::string_view url, const LinkHosts& hosts) {
  // Returns the refusal at once, before the shell is called.
  TRY(check_link(url, hosts));
  if (auto opened = shell.open_url(url); !opened) {
    return fail("could not open the browser (" + opened.error() + ")");
  }
  return {};
}

}  // namespace kestrova::app
