/*
 * Masks the credentials in a proxy URL by cutting the text at two markers, without fully parsing
 * it.
 */
#include "types/config/sections/proxy.h"

namespace corvexa::types {

std::string redact_proxy_url(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::string_view rest = url.substr(scheme_end + 3);
  // Searching from the end masks a password that itself contains "@": u:p@q@host becomes ***@host.
  const std::size_t at = rest.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, scheme_end));
  out += "://***";
  // Starts at the "@" itself, so the separator stays.
  out += rest.substr(at);
  return out;
}

}  // namespace corvexa::types
