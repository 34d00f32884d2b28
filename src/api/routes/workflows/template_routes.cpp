// The workflow template routes.

#include "api/routes/workflows/template_routes.h"

#include <fmt/format.h>

#include <system_error>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/http/query_string.h"
#include "api/routes/radur/radur_helpers.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/workflow_port.h"
#include "kernel/workflow/workflow_template.h"

namespace corvexa::api::routes::workflows {

using core::log::Level;
using kernel::WorkflowPort;
using kernel::WorkflowTemplate;

namespace {

// Serves workflow templates by translating between HTTP and the engine behind the WorkflowPort:
// the handlers search or fetch templates in the engine's registry, turn one into a registered
// workflow, or derive one from a stored workflow. Instantiation goes from body to parameter values
// to workflow to validation, and the engine is changed in the last step alone, so a refused
// request leaves nothing behind. Saving goes the other way and also writes a TOML file when the
// engine has a templates directory. This helper builds a bad-request answer and then replaces its
// status.
HttpResponse error(std::uint16_t status, std::string message) {
  return to_response(ApiErrorResponse::bad_request(std::move(message)).with_status(status));
}

HttpResponse template_not_found(std::string_view id) { return error(404, fmt::format("Template '{}' not found", id)); }

// Folds the text alone, so the query must arrive already lowered: a query of "Mail" would never
// match, since the folded text holds "mail".
bool contains_lowered(const std::string& text, const std::string& lowered_query) {
  return core::to_lower(text).find(lowered_query) != std::string::npos;
}

// Both filters must pass when both are given; `category` compares exactly,
// `q` searches name, description and tags with case folded.
bool passes(const WorkflowTemplate& t, const std::optional<std::string>& category,
            const std::optional<std::string>& lowered_query) {
  if (category && t.category != *category) return false;
  // An empty search text filters nothing, the same as an absent one.
  if (!lowered_query || lowered_query->empty()) return true;
  if (contains_lowered(t.name, *lowered_query) || contains_lowered(t.description, *lowered_query)) return true;
  return std::ranges::any_of(t.tags, [&](const std::string& tag) { return contains_lowered(tag, *lowered_query); });
}

HttpResponse list_workflow_templates(WorkflowPort& port, HttpRequest& request) {
  auto query = QueryString::parse(request.query);
  if (!query) return plain_bad_request(query.error());
  const std::optional<std::string> category = query->text("category");
  std::optional<std::string> q = query->text("q");
  // Lowered once here because passes expects a folded query; `category` keeps its case for the
  // exact comparison.
  if (q) q = core::to_lower(*q);
  Json items = Json::array();
  for (const WorkflowTemplate& t : port.workflow_engine().templates().list()) {
    if (passes(t, category, q)) items.push_back(kernel::workflow_template_to_json(t));
  }
  return json_response(Json{{"templates", std::move(items)}});
}

HttpResponse get_workflow_template(WorkflowPort& port, HttpRequest& request) {
  const std::string id(request.param("id").value_or(""));
  auto t = port.workflow_engine().templates().get(id);
  if (!t) return template_not_found(id);
  return json_response(kernel::workflow_template_to_json(*t));
}

HttpResponse instantiate_template(WorkflowPort& port, HttpRequest& request) {
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  if (!body->is_object()) return json_shape_refusal("invalid type: expected a map of parameter values");
  const std::string id(request.param("id").value_or(""));
  auto& engine = port.workflow_engine();
  auto t = engine.templates().get(id);
  if (!t) return template_not_found(id);
  // Reads the body against the template's parameters; a refusal ends the request before any
  // workflow is built.
  auto values = kernel::resolve_template_parameters(*t, *body);
  if (!values) return error(400, values.error());
  kernel::Workflow workflow = kernel::workflow_from_template(*t, *values);
  // A template that was found does not prove its filled-in workflow valid, so the result is
  // checked before the engine takes it.
  if (auto problems = workflow.validate(); !problems.empty()) {
    return error(400, fmt::format("template '{}' instantiated to an invalid workflow: {}", id,
                                  kernel::join_problems(problems)));
  }
  const core::Uuid workflow_id = engine.register_workflow(std::move(workflow));
  Json answer = Json::object();
  answer["workflow_id"] = workflow_id.to_string();
  answer["template_id"] = id;
  answer["status"] = "instantiated";
  return json_response(answer, 201);
}

// Writes the template's file beside the others; a failure is only logged,
// the template is registered either way.
void write_template_file(const std::filesystem::path& dir, const WorkflowTemplate& t) {
  // The error_code overload reports failure through ec instead of throwing, which keeps a disk
  // problem from ending the save request. A directory that already exists is no error.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    core::log::event(Level::Warn, fmt::format("Failed to create templates directory: {}", ec.message()));
    return;
  }
  auto text = kernel::workflow_template_to_toml(t);
  if (!text) {
    core::log::event(Level::Warn, fmt::format("Failed to serialize template to TOML: {}", text.error()));
    return;
  }
  // The template id is the file name, so saving under the same id again targets the same file.
  const std::filesystem::path path = dir / (t.id + ".toml");
  if (auto written = core::atomic_write(path, *text); !written) {
    core::log::event(Level::Warn, fmt::format("Failed to write template file: {}", written.error().display()),
                     {{"path", path.string()}});
  }
}

// Converts a stored workflow to a template, then uses it three times: for the file, for the answer
// and for the registry. The template is moved into register_template, so that call must come last.
HttpResponse save_workflow_as_template(WorkflowPort& port, HttpRequest& request) {
  const std::string raw(request.param("id").value_or(""));
  const auto id = core::Uuid::parse(raw);
  if (!id) return error(400, "Invalid workflow ID");
  auto& engine = port.workflow_engine();
  auto workflow = engine.get_workflow(*id);
  if (!workflow) return error(404, fmt::format("Workflow '{}' not found", raw));
  WorkflowTemplate t = kernel::template_from_workflow(*workflow);
  // Without a templates directory the template goes to the registry alone.
  if (const auto dir = engine.templates_dir()) write_template_file(*dir, t);
  Json view = kernel::workflow_template_to_json(t);
  engine.templates().register_template(std::move(t));
  Json answer = Json::object();
  answer["status"] = "created";
  answer["template"] = std::move(view);
  return json_response(answer);
}

}  // namespace

void register_template_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  using radur::with_ports;
  using P = kernel::KernelPorts;
  // Wraps each handler so that it receives the workflow port out of the kernel ports when a
  // request comes in.
  auto add = [&](std::string_view path, Method method, HttpResponse (*handler)(WorkflowPort&, HttpRequest&)) {
    table.add(path, method, with_ports(state, handler, &P::workflows));
  };
  add("/workflow-templates", Method::Get, list_workflow_templates);
  add("/workflow-templates/{id}", Method::Get, get_workflow_template);
  add("/workflow-templates/{id}/instantiate", Method::Post, instantiate_template);
  add("/workflows/{id}/save-as-template", Method::Post, save_workflow_as_template);
}

}  // namespace corvexa::api::routes::workflows
