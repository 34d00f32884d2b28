/*
 * Holds the browser settings as one plain record and, beside it, a compile-time description that
 * ties each key of the section to its member. The member initialisers supply the defaults, and the
 * description supplies the key spellings and the help text. The two halves have to change
 * together, since nothing here derives one from the other. The settings fall into two cases: a
 * browser launched locally, and a remote one attached to through an endpoint.
 */
#pragma once

// The `[browser]` section: whether the built-in DevTools-protocol browser
// tools are offered, how a local Chromium is launched, the viewport, time
// limits, the number of sessions, a remote endpoint with the variable that
// holds its token, and how much page text the tools hand back. The record
// checks no ranges; the configuration checks pull the time-out and the
// session count into their working ranges.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/serde/describe.h"

namespace corvexa::types {

// A plain value; an unset optional text differs from a set, empty one.
struct BrowserConfig {
  bool enabled = true;
  bool headless = true;
  // In pixels, as is the height; 1280 by 720 gives a 16:9 page. The type rules out negative sizes
  // but not zero.
  std::uint32_t viewport_width = 1280;
  std::uint32_t viewport_height = 720;
  // Limits one action, while idle_timeout_secs limits the quiet time of a whole session: by
  // default an action gets 30 seconds and an unused session 300, which is five minutes.
  std::uint64_t timeout_secs = 30;
  std::uint64_t idle_timeout_secs = 300;
  std::size_t max_sessions = 5;
  // By its key's description this matters for a local launch alone: once cdp_endpoint is set, both
  // this path and headless are ignored.
  std::optional<std::string> chromium_path;       // none: found automatically
  std::optional<std::string> cdp_endpoint;        // set: attach instead of launching
  // Because the member holds a name, copying, comparing or writing back the record does not carry
  // the token itself.
  std::optional<std::string> cdp_auth_token_env;  // the variable's name, never the token
  // The marker's length comes out of this budget: if the marker took 60 characters, at most 49,940
  // characters of page text would remain.
  std::size_t max_content_chars = 50'000;         // the truncation marker included

  // Compares member by member, so a new member joins the comparison by itself. Two unset optionals
  // are equal; an unset one and an empty string are not.
  friend bool operator==(const BrowserConfig&, const BrowserConfig&) = default;
};

// BrowserConfig is a template argument of the tag, so an unqualified call finds this overload by
// argument-dependent lookup as long as it stays in the record's namespace.
constexpr auto serde_describe(serde::Tag<BrowserConfig>) {
  using serde::field;
  using R = BrowserConfig;
  // The quoted keys are what configuration files contain, so a member can be renamed freely but a
  // key cannot. A member left out here would still count in operator==, and a record read back
  // could then differ from the one written. The two std::size_t members carry expect_as("usize");
  // on common 64-bit Linux std::size_t and std::uint64_t are the same type, so the type alone
  // could not tell them apart from the time-outs.
  return serde::record<R>(
             "BrowserConfig",
             field("enabled", &R::enabled)
                 .describe("Enable the built-in CDP browser tools (browser_navigate, browser_click, etc.).  Set to "
                           "`false` when using an external browser MCP server such as CamoFox, which replaces these "
                           "tools with its own set."),
             field("headless", &R::headless).describe("Run browser in headless mode (no visible window)."),
             field("viewport_width", &R::viewport_width).describe("Viewport width in pixels."),
             field("viewport_height", &R::viewport_height).describe("Viewport height in pixels."),
             field("timeout_secs", &R::timeout_secs).describe("Per-action timeout in seconds."),
             field("idle_timeout_secs", &R::idle_timeout_secs)
                 .describe("Idle timeout — auto-close session after this many seconds of inactivity."),
             field("max_sessions", &R::max_sessions).expect_as("usize").describe("Maximum concurrent browser sessions."),
             field("chromium_path", &R::chromium_path)
                 .describe("Path to Chromium/Chrome binary. Auto-detected if None."),
             field("cdp_endpoint", &R::cdp_endpoint)
                 .describe("Remote CDP endpoint to attach to instead of spawning a local Chromium.\n\nTwo forms are "
                           "accepted. A WebSocket URL (`ws://…` or `wss://…`) attaches directly, to a page-level or "
                           "a browser-level endpoint alike: `Target.getTargetInfo` tells which it is, and on a "
                           "browser-level endpoint a target is created with `Target.createTarget`, attached with "
                           "`Target.attachToTarget` in flattened mode, and later commands carry the returned "
                           "`sessionId`; CDP servers without Chrome-style HTTP discovery routes, such as "
                           "Lightpanda, need this form. An HTTP discovery URL (`http://host:9222`) gets a fresh tab "
                           "from `/json/new` and connects to the WebSocket URL that comes back.\n\nWhen set, "
                           "`headless`, `chromium_path` and the discovery of a local browser process are ignored; "
                           "starting and stopping the browser is then the operator's responsibility.\n\nSecurity: "
                           "CDP has no authentication. Never expose the debugging port on a public interface; use "
                           "an SSH tunnel, WireGuard or another trusted network path."),
             field("cdp_auth_token_env", &R::cdp_auth_token_env)
                 .describe("Environment variable that holds a bearer token for the CDP endpoint.\n\nSome CDP "
                           "proxies (Browserless, for example) require an `Authorization: Bearer …` header on the "
                           "WebSocket upgrade request. Set this to the name of the variable that contains the token "
                           "(e.g. `CORVEXA_CDP_TOKEN`); its value is read at connect time and never logged."),
             field("max_content_chars", &R::max_content_chars)
                 .expect_as("usize")
                 .describe("Maximum characters of extracted page content returned by `browser_navigate` / "
                           "`browser_read_page`, before the truncation marker.\n\nThis is a true ceiling on what "
                           "reaches the model: the content is cut short enough that the appended marker, which "
                           "states the total number of characters, still falls within the limit, so the limit can "
                           "be sized against a context window without allowing for the marker.\n\nThe default of "
                           "50,000 characters is roughly 12-15k tokens: fine for a model with a 200k-token context, "
                           "far too much for a local model with 32k, which is why it is a setting rather than a "
                           "constant. A mainstream Wikipedia article exceeds it."))
      .defaults_from_record()
      .describe("Browser automation configuration.");
}

}  // namespace corvexa::types
