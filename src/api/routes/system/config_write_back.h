#pragma once

// The one way the routes rewrite config.toml: the file is opened with the
// TOML editor (every byte the edit does not touch is kept), the edited text
// must still read as a configuration, the previous file is copied to
// "backups/config.toml.prev" beside it, the new text is written atomically,
// and the kernel reloads it. Shared by the `[budget]` write-back and the
// `[[users]]` and `[[groups]]` write-back.

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "api/http/message.h"
#include "api/server/app_state.h"
#include "core/toml/editor.h"
#include "types/config/kernel_config.h"

namespace corvexa::api::routes::system {

// Why a write-back failed. Invalid answers 400, NotFound 404, Conflict 409
// and Internal 500, each with the message; Managed answers 423
// "config_managed" and carries the configuration file's path as its message.
struct ConfigWriteError {
  enum class Kind { Invalid, Conflict, NotFound, Internal, Managed };
  Kind kind = Kind::Internal;
  std::string message;
  std::string display() const;
};

// Changes the opened document; a failure leaves the file alone.
using ConfigEdit = std::function<std::expected<void, ConfigWriteError>(core::toml::Editor&)>;
// Runs after the new file is in place and before the reload, with the
// configuration the new text reads as.
using AfterConfigWrite = std::function<void(const types::KernelConfig&)>;

// Copies the file being replaced to "backups/config.toml.prev" beside it. A
// folder that cannot be made or a missing file skips the copy silently;
// another copy failure only warns: a backup never stops the write.
void back_up_config_file(const std::filesystem::path& path);

// Applies `edit` to config.toml and reloads the kernel's configuration.
// Call only holding AppState::config_write_lock. A missing file counts as
// empty. The file is left as it was when the configuration is managed by the
// deployment, the file is not valid TOML, the edit fails, or the edited text
// no longer reads as a configuration. A failed reload leaves the new file
// written and is reported as Internal "reload failed: ...".
std::expected<void, ConfigWriteError> rewrite_config_locked(const AppState& state, const ConfigEdit& edit,
                                                            const AfterConfigWrite& after_write = {});

// The refusal of every configuration write while the deployment manages the
// configuration: 423 with "ok" false, "error", "code" "config_managed" and
// "source" naming `config_file`. Always that answer.
HttpResponse managed_config_response(const std::filesystem::path& config_file);
// The refusal above while the configuration is managed (read afresh on
// every call), else nothing.
std::optional<HttpResponse> guard_config_write(const std::filesystem::path& config_file);

// The answer for a failed write-back (a Managed error's message is the
// configuration file's path).
HttpResponse config_write_error_answer(const ConfigWriteError& error);

}  // namespace corvexa::api::routes::system
