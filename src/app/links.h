#pragma once

// Opening a web page of the maker's sites in the user's browser, for the interface (release notes,
// help, the About page). Only plain secure addresses on three hosts pass, so the page can never
// have the program start anything else.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "json/result.h"
#include "platform/shell_open.h"

namespace kestrova::app {

inline constexpr std::size_t kMaxLinkLength = 2048;

struct LinkHosts {
  // The product's site, the maker's site and the maker's domain itself.
  std::array<std::string, 3> hosts{"kestrova.quorel.com", "www.quorel.com", "quorel.com"};
  // Named in the refusal.
  std::string maker_domain = "quorel.com";
};

// Whether the address may be opened; the refusal text when not.
Status check_link(std::string_view url, const LinkHosts& hosts);

// Checks the address, then hands it to the browser. Nothing is started for a refused address.
Status open_url(platform::ShellOpen& shell, std::string_view url, const LinkHosts& hosts = {});

}  // namespace kestrova::app
