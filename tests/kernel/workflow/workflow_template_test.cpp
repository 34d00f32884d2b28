// Workflow templates: the TOML reader with its defaults and refusals, the
// written TOML and JSON forms, placeholder substitution, parameter
// resolution, instantiation, the outline of a saved workflow, and the
// registry's load from a folder.

#include <gtest/gtest.h>

#include <string>

#include "kernel/workflow/template_registry.h"
#include "kernel/workflow/workflow_template.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::kernel {
namespace {

// Template records are taken through their whole path: read from TOML, written back as TOML or
// JSON, filled with parameter values, turned into a runnable workflow, and derived again from a
// saved one. The last test loads them from a folder into the registry. Round trips are compared
// through the JSON form, which shows absent values as null. Several tests append tables to this
// smallest readable text; `[[parameters]]` can follow it, but `[[steps]]` cannot, because TOML
// does not let an inline array be extended by table headers.
constexpr std::string_view kMinimal = "id = \"t\"\nname = \"n\"\ndescription = \"d\"\nsteps = []\n";

// Joins the keys with commas in iteration order, so a comparison against the result checks the
// order of the fields as well as their presence.
std::string keys_of(const Json& object) {
  std::string out;
  for (const auto& [k, v] : object.items()) out += (out.empty() ? "" : ",") + k;
  return out;
}

TEST(WorkflowTemplates, AMinimalFileTakesTheDefaultsAndItsJsonFormShowsAbsentValuesAsNull) {
  auto t = workflow_template_from_toml(kMinimal);
  ASSERT_TRUE(t) << t.error();
  EXPECT_TRUE(t->parameters.empty());
  EXPECT_TRUE(t->steps.empty());
  EXPECT_TRUE(t->tags.empty());
  EXPECT_FALSE(t->category);
  EXPECT_FALSE(t->created_at);
  EXPECT_TRUE(t->i18n.empty());
  const Json json = workflow_template_to_json(*t);
  // An empty i18n map leaves its key out, while an unset category and created_at still appear as
  // null.
  EXPECT_EQ(keys_of(json), "id,name,description,category,parameters,steps,tags,created_at");
  EXPECT_TRUE(json["category"].is_null());
  EXPECT_TRUE(json["created_at"].is_null());

  t->parameters.push_back({"p", std::nullopt, ParameterType::RadurId, std::nullopt, false});
  t->steps.push_back({"s", "x", std::nullopt, {}});
  // A translation with nothing set is written as an empty object, so its absent fields are
  // dropped, unlike the null fields of parameters and steps.
  t->i18n["de"] = TemplateI18n{};
  const Json full = workflow_template_to_json(*t);
  EXPECT_EQ(keys_of(full["parameters"][0]), "name,description,param_type,default,required");
  EXPECT_TRUE(full["parameters"][0]["description"].is_null());
  EXPECT_TRUE(full["parameters"][0]["default"].is_null());
  EXPECT_EQ(full["parameters"][0]["param_type"], "radur_id");
  EXPECT_TRUE(full["steps"][0]["radur"].is_null());
  EXPECT_EQ(full["i18n"], Json({{"de", Json::object()}}));
}

TEST(WorkflowTemplates, TheReaderRefusesMissingKeysAndWrongTypesWithTheirTexts) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The head already holds all required top-level keys, so the cases built on it fail because of
  // their parameter alone.
  const std::string head = "id = \"t\"\nname = \"n\"\ndescription = \"d\"\nsteps = []\n";
  // Variant names are case-sensitive, so `String` is refused. An unquoted created_at is a TOML
  // date-time rather than a string and is refused too. A step given as an array is read by
  // position and needs all four elements.
  const Case cases[] = {
      {"id = \"t\"\nname = \"n\"\ndescription = \"d\"\n", "missing field `steps`"},
      {"name = \"n\"\ndescription = \"d\"\n", "missing field `id`"},
      {head + "[[parameters]]\nname = \"p\"\nparam_type = \"string\"\n", "missing field `required`"},
      {head + "[[parameters]]\nname = \"p\"\nrequired = true\n", "missing field `param_type`"},
      {head + "[[parameters]]\nname = \"p\"\nparam_type = \"String\"\nrequired = true\n",
       "unknown variant `String`, expected one of `string`, `number`, `boolean`, `radur_id`"},
      {"id = \"t\"\nname = \"n\"\ndescription = \"d\"\nsteps = []\ncreated_at = 2024-01-02T03:04:05Z\n",
       ", expected a string"},
      {"id = 7\nname = \"n\"\ndescription = \"d\"\nsteps = []\n", "invalid type: integer `7`, expected a string"},
      {"id = \"t\"\nname = \"n\"\ndescription = \"d\"\nsteps = [[\"only-a-name\"]]\n",
       "invalid length 1, expected struct WorkflowTemplateStep with 4 elements"},
  };
  for (const Case& c : cases) {
    auto t = workflow_template_from_toml(c.text);
    ASSERT_FALSE(t) << c.text;
    EXPECT_NE(t.error().find(c.error), std::string::npos) << c.text << "\n" << t.error();
  }
}

TEST(WorkflowTemplates, ForeignKeysAreDroppedAndATableParamTypeReads) {
  // A foreign key sits at each level: the top, a parameter, a step and a translation. The
  // parameter type is given as a table whose single key names the variant, and it must read the
  // same as the plain string.
  auto t = workflow_template_from_toml(
      "id = \"t\"\nname = \"n\"\ndescription = \"d\"\nextra = 1\ncreated_at = \"2024-01-02T03:04:05Z\"\n"
      "[[parameters]]\nname = \"who\"\nparam_type = { radur_id = {} }\nrequired = false\nodd = true\n"
      "[[steps]]\nname = \"s\"\nprompt_template = \"hi {{who}}\"\nnope = 2\n"
      "[i18n.de]\nname = \"N\"\nfremd = 3\n");
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->parameters.at(0).param_type, ParameterType::RadurId);
  EXPECT_FALSE(t->parameters.at(0).description);
  EXPECT_EQ(*t->created_at, "2024-01-02T03:04:05Z");
  EXPECT_EQ(*t->i18n.at("de").name, "N");
  const auto text = workflow_template_to_toml(*t);
  ASSERT_TRUE(text) << text.error();
  // Foreign keys are lost on reading, so loading and writing a template does not preserve
  // additions made by hand.
  for (const char* foreign : {"extra", "odd", "nope", "fremd"}) EXPECT_EQ(text->find(foreign), std::string::npos);
  auto again = workflow_template_from_toml(*text);
  ASSERT_TRUE(again) << again.error() << "\n" << *text;
  EXPECT_EQ(workflow_template_to_json(*again), workflow_template_to_json(*t));
}

TEST(WorkflowTemplates, AFullTemplateSurvivesTheTomlRoundTripAndANullDefaultCannotBeWritten) {
  WorkflowTemplate t;
  t.id = "report";
  t.name = "Report";
  t.description = "d";
  t.category = "ops";
  t.tags = {"daily"};
  t.parameters.push_back({"topic", "what", ParameterType::String, Json("news"), true});
  // The default is an object although the declared type is a number: neither writing nor reading
  // checks a default against its parameter type.
  t.parameters.push_back({"opts", std::nullopt, ParameterType::Number, Json({{"depth", 2}}), false});
  t.steps.push_back({"a", "about {{topic}}", "writer", {}});
  t.steps.push_back({"b", "more", std::nullopt, {"a"}});
  t.i18n["fr"] = TemplateI18n{"Rapport", std::nullopt};
  const auto text = workflow_template_to_toml(t);
  ASSERT_TRUE(text) << text.error();
  auto back = workflow_template_from_toml(*text);
  ASSERT_TRUE(back) << back.error() << "\n" << *text;
  EXPECT_EQ(workflow_template_to_json(*back), workflow_template_to_json(t));

  WorkflowTemplate empty;
  empty.id = "e";
  const auto bare = workflow_template_to_toml(empty);
  ASSERT_TRUE(bare);
  // Empty lists are written out explicitly. The reader requires `steps`, so leaving it out would
  // produce a file that cannot be loaded again.
  EXPECT_NE(bare->find("parameters = []"), std::string::npos) << *bare;
  EXPECT_NE(bare->find("steps = []"), std::string::npos) << *bare;
  EXPECT_EQ(bare->find("[[steps]]"), std::string::npos) << *bare;
  EXPECT_EQ(bare->find("i18n"), std::string::npos) << *bare;

  // TOML has no null, so an explicit null default makes the writer fail, whereas an unset default
  // is simply absent, as with `opts` turned round: a parameter without a default writes fine.
  t.parameters[0].default_value = Json(nullptr);
  EXPECT_FALSE(workflow_template_to_toml(t));
}

TEST(WorkflowTemplates, PlaceholdersAreReplacedOnlyWhenTheirNameIsMapped) {
  const std::map<std::string, std::string> values{{"x", "7"}};
  // The name must match exactly, so `{{ x }}` stays. Surplus braces remain around the value, and
  // an earlier unclosed mark shields the `{{x}}` behind it from replacement.
  const std::pair<std::string, std::string> cases[] = {
      {"a {{x}} b", "a 7 b"}, {"{{{x}}}", "{7}"},  {"{{ x }}", "{{ x }}"},
      {"{{y}}", "{{y}}"},     {"{{x", "{{x"},      {"{{ {{x}}", "{{ {{x}}"},
      {"{{x}}{{x}}", "77"},   {"no marks", "no marks"},
  };
  for (const auto& [prompt, want] : cases) EXPECT_EQ(substitute_placeholders(prompt, values), want) << prompt;
  EXPECT_EQ(substitute_placeholders("{{x}}", {}), "{{x}}");
}

TEST(WorkflowTemplates, ParametersResolveFromTheBodyThenTheDefaultAndARequiredOneMustHaveEither) {
  auto t = workflow_template_from_toml(
      std::string(kMinimal) +
      "[[parameters]]\nname = \"a\"\nparam_type = \"string\"\ndefault = \"da\"\nrequired = true\n"
      "[[parameters]]\nname = \"n\"\nparam_type = \"number\"\ndefault = 3\nrequired = false\n"
      "[[parameters]]\nname = \"must\"\nparam_type = \"string\"\nrequired = true\n"
      "[[parameters]]\nname = \"opt\"\nparam_type = \"string\"\nrequired = false\n");
  ASSERT_TRUE(t) << t.error();
  // A null in the body counts as supplied, so `a` becomes an empty string rather than its default
  // `da`. Arrays turn into compact JSON, and the undeclared `extra` is passed through. `opt` has
  // neither value nor default and is left out of the map without an error.
  auto values = resolve_template_parameters(*t, Json{{"a", nullptr}, {"must", {1, 2}}, {"extra", true}});
  ASSERT_TRUE(values) << values.error();
  EXPECT_EQ(*values, (std::map<std::string, std::string>{{"a", ""}, {"n", "3"}, {"must", "[1,2]"}, {"extra", "true"}}));
  // `a` is required as well, but its default satisfies it, so `must` is the one reported.
  auto missing = resolve_template_parameters(*t, Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Missing required parameter: must");
}

TEST(WorkflowTemplates, InstantiationGivesAValidWorkflowWithTheStepDefaults) {
  WorkflowTemplate t;
  t.name = "N";
  t.description = "D";
  t.steps.push_back({"first", "on {{topic}}", std::nullopt, {}});
  // `{{first}}` refers to the output of the first step, not to a parameter. It must survive
  // instantiation so that the run can fill it in.
  t.steps.push_back({"second", "then {{first}}", "editor", {"first"}});
  const Workflow w = workflow_from_template(t, {{"topic", "tea"}});
  EXPECT_TRUE(w.validate().empty());
  EXPECT_EQ(w.name, "N");
  ASSERT_EQ(w.steps.size(), 2u);
  // A template step without a radur gets the name `default`. Its output variable takes the name of
  // the step, which is what lets later prompts refer to `{{first}}`.
  EXPECT_EQ(w.steps[0].radur.value, "default");
  EXPECT_EQ(w.steps[0].radur.kind, StepRadur::Kind::Name);
  EXPECT_EQ(w.steps[0].prompt_template, "on tea");
  EXPECT_EQ(w.steps[0].output_var, "first");
  EXPECT_EQ(w.steps[0].timeout_secs, 120u);
  EXPECT_EQ(w.steps[1].radur.value, "editor");
  EXPECT_EQ(w.steps[1].prompt_template, "then {{first}}");
  EXPECT_EQ(w.steps[1].depends_on, std::vector<std::string>{"first"});
}

TEST(WorkflowTemplates, ASavedWorkflowTakesAnIdFromItsNameAndParametersFromInputsAndPlaceholders) {
  // Letters are lowered, beyond ASCII too, and each other character here becomes a hyphen, so the
  // colon and space in `My Flow: v2` give two. Hyphens at the ends are trimmed, which turns
  // `../etc` into `etc` and leaves nothing of `!!!`; a caller has to expect an empty id.
  const std::pair<std::string, std::string> ids[] = {
      {"Daily Report", "daily-report"}, {"My Flow: v2", "my-flow--v2"}, {"--- Ops!", "ops"},
      {"Über_Plan", "über-plan"},       {"!!!", ""},                    {"../etc", "etc"},
  };
  for (const auto& [name, id] : ids) EXPECT_EQ(template_id_from_name(name), id) << name;

  Workflow w;
  w.name = "Daily Report";
  w.description = "d";
  // Declared inputs come first among the parameters, in their own order. `person` is not a known
  // type and falls back to String.
  w.input_schema = std::vector<WorkflowInputParam>{{"count", "number", false, "how many"}, {"who", "person", true, {}}};
  WorkflowStep s1;
  s1.name = "one";
  s1.radur = StepRadur{StepRadur::Kind::Type, "researcher"};
  // `who` is already declared and `topic` appears twice, so this prompt adds just one parameter.
  // The spaced mark is not taken for a placeholder, and neither is `{{a-b}}` in the second step.
  s1.prompt_template = "{{who}} {{topic}} {{ spaced }} {{topic}}";
  WorkflowStep s2;
  s2.name = "two";
  s2.prompt_template = "{{{inner}}} {{a-b}}";
  s2.depends_on = {"one"};
  w.steps = {s1, s2};
  const WorkflowTemplate t = template_from_workflow(w);
  EXPECT_EQ(t.id, "daily-report");
  // The four are count, who, topic and inner: two declared inputs followed by the placeholders in
  // step order.
  ASSERT_EQ(t.parameters.size(), 4u);
  EXPECT_EQ(t.parameters[0].param_type, ParameterType::Number);
  EXPECT_FALSE(t.parameters[0].required);
  EXPECT_EQ(t.parameters[1].param_type, ParameterType::String);
  EXPECT_EQ(t.parameters[2].name, "topic");
  EXPECT_EQ(*t.parameters[2].description, "Parameter 'topic' used in step 'one'");
  EXPECT_TRUE(t.parameters[2].required);
  EXPECT_EQ(t.parameters[3].name, "inner");
  // Only the value of the radur reaches the template, so the fact that it was given by type is not
  // kept.
  EXPECT_EQ(*t.steps[0].radur, "researcher");
  EXPECT_EQ(t.steps[1].depends_on, std::vector<std::string>{"one"});
  EXPECT_TRUE(t.created_at);
}

TEST(WorkflowTemplates, TheRegistryLoadsTheTomlFilesOfAFolderAndSkipsTheRest) {
  testing::TempDir dir;
  const auto path = dir.path();
  testing::write_file(path / "good.toml", std::string(kMinimal));
  testing::write_file(path / "other.toml", "id = \"t2\"\nname = \"m\"\ndescription = \"d\"\nsteps = []\n");
  testing::write_file(path / "broken.toml", "id = \"x\"\n");
  testing::write_file(path / "note.txt", std::string(kMinimal));
  // The content is readable, so it is the bare `.toml` name that gets this file skipped: a leading
  // dot makes it a file name without an extension.
  testing::write_file(path / ".toml", "id = \"dot\"\nname = \"m\"\ndescription = \"d\"\nsteps = []\n");
  // The padding is a TOML comment, so the text itself is valid and only its size, just over the
  // limit, can cause the skip.
  testing::write_file(path / "huge.toml", std::string(kMinimal) + "#" + std::string(kMaxTemplateFileBytes, 'x'));
  WorkflowTemplateRegistry registry;
  EXPECT_EQ(registry.load_templates_from_dir(path), 2u);
  EXPECT_TRUE(registry.get("t"));
  EXPECT_TRUE(registry.get("t2"));
  EXPECT_FALSE(registry.get("dot"));
  // A folder that does not exist counts as zero templates loaded, not as an error.
  EXPECT_EQ(registry.load_templates_from_dir(path / "absent"), 0u);

  // Registering under an existing id replaces the entry, so the list still holds two templates.
  auto replaced = *registry.get("t");
  replaced.name = "renamed";
  registry.register_template(replaced);
  EXPECT_EQ(registry.get("t")->name, "renamed");
  EXPECT_EQ(registry.list().size(), 2u);
}

}  // namespace
}  // namespace corvexa::kernel
