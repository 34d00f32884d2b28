/*
 * Judges where the web view may go, and which page may call which command, by parsing addresses
 * and comparing their origins with the daemon's. navigation() and new_window() both stop at the
 * first rule that matches, so the order of the tests is part of the policy. They share daemon_,
 * while navigation() alone adds to signin_origins_, which set_daemon() empties. page_may_call()
 * keeps no state and works from the addresses passed to it.
 */
#include "desktop/web_policy.h"

#include <array>

namespace corvexa::desktop {

namespace {

bool is_connect_page(const WebUrl& url) { return url.scheme == kConnectScheme; }

bool is_web_or_mail(const WebUrl& url) {
  return url.scheme == "http" || url.scheme == "https" || url.scheme == "mailto";
}

// Documents that live in the page itself and reach nothing outside.
bool is_local_document(const WebUrl& url) {
  return url.scheme == "about" || url.scheme == "blob" || url.scheme == "data";
}

// The last rule of both decisions. Without a user gesture even an ordinary web link is refused, so
// a script that navigates to a mailto: address by itself opens no mail program.
NavigationDecision external_or_refuse(const WebUrl& url, bool user_gesture) {
  if (user_gesture && is_web_or_mail(url)) return {NavigationAction::OpenExternally, url.text};
  return {NavigationAction::Refuse, {}};
}

NavigationDecision decide(NavigationAction action, std::string target = {}) { return {action, std::move(target)}; }

constexpr std::array<std::string_view, 5> kReadOnlyCommands = {
    "get_port", "get_status", "get_radur_count", "get_autostart", "check_for_updates",
};

}  // namespace

void NavigationPolicy::set_daemon(std::string_view daemon_url) {
  auto parsed = parse_web_url(daemon_url);
  // An unreadable address leaves no daemon, and is_daemon() then matches nothing.
  daemon_ = parsed ? std::optional<WebUrl>(std::move(*parsed)) : std::nullopt;
  signin_origins_.clear();
}

bool NavigationPolicy::is_daemon(const WebUrl& url) const { return daemon_ && same_daemon_origin(url, *daemon_); }

bool NavigationPolicy::is_trusted(const WebUrl& url) const {
  return is_daemon(url) || signin_origins_.contains(url.origin());
}

NavigationDecision NavigationPolicy::navigation(std::string_view url, bool server_redirect, std::string_view from_url,
                                                bool user_gesture) {
  const auto target = parse_web_url(url);
  if (!target) return decide(NavigationAction::Refuse);
  if (is_local_document(*target) || is_connect_page(*target)) return decide(NavigationAction::Allow);
  if (auto rewritten = rewrite_https_loopback_to_http(*target)) {
    const auto http = parse_web_url(*rewritten);
    if (http && is_daemon(*http)) return decide(NavigationAction::LoadInstead, *rewritten);
  }
  if (is_trusted(*target)) return decide(NavigationAction::Allow);
  // The page being left must already be trusted. Learnt origins count as trusted too, so a chain
  // of provider redirects is followed one step at a time.
  if (server_redirect && target->scheme == "https") {
    const auto from = parse_web_url(from_url);
    if (from && is_trusted(*from)) {
      signin_origins_.insert(target->origin());
      return decide(NavigationAction::Allow);
    }
  }
  return external_or_refuse(*target, user_gesture);
}

NavigationDecision NavigationPolicy::new_window(std::string_view url, bool user_gesture) {
  const auto target = parse_web_url(url);
  if (!target) return decide(NavigationAction::Refuse);
  if (is_connect_page(*target)) return decide(NavigationAction::Refuse);
  if (auto rewritten = rewrite_https_loopback_to_http(*target)) {
    const auto http = parse_web_url(*rewritten);
    if (http && is_daemon(*http)) return decide(NavigationAction::LoadInstead, *rewritten);
  }
  if (is_daemon(*target)) return decide(NavigationAction::LoadInstead, target->text);
  return external_or_refuse(*target, user_gesture);
}

bool is_read_only_command(std::string_view command) {
  for (const auto name : kReadOnlyCommands) {
    if (name == command) return true;
  }
  return false;
}

bool page_may_call(std::string_view command, std::string_view page_url, std::string_view local_daemon_url) {
  // Comes before the page is parsed, so these commands are allowed even when the page's address is
  // empty or unreadable.
  if (is_read_only_command(command)) return true;
  const auto page = parse_web_url(page_url);
  if (!page) return false;
  if (is_connect_page(*page)) return true;
  if (local_daemon_url.empty()) return false;
  const auto daemon = parse_web_url(local_daemon_url);
  return daemon && is_loopback_http_or_https(*daemon) && same_daemon_origin(*page, *daemon);
}

}  // namespace corvexa::desktop
