// The workflow definition records and the texts a run builds: readers with
// their defaults and refusals, validation, placeholder expansion,
// conditions, gates, dependency layers and the retry back-off.

#include <gtest/gtest.h>

#include "kernel/workflow/workflow_engine.h"
#include "kernel/workflow/workflow_model.h"
#include "kernel/workflow/workflow_text.h"

namespace corvexa::kernel {
namespace {

// Small JSON texts, hand-built records and bare strings go straight into the workflow helpers, and
// the results are compared with exact values, without booting a kernel or calling a provider.
// Definitions enter through workflow_from_json_text, whose result carries either the record or an
// error text, so each test asserts success before it dereferences. The later tests cover what a
// run does with such a record: expanding prompts, deciding conditions and gates, ordering steps
// and spacing retries. Each test builds its own input and shares no state, so their order does not
// matter. Many messages are pinned word for word, so rewording one in the engine means changing it
// here too.
TEST(WorkflowRecords, AStepWithOnlyItsThreeRequiredKeysTakesTheDefaultsAndWritesThemBack) {
  auto w = workflow_from_json_text(
      R"({"name":"n","description":"d","steps":[{"name":"s","radur":"writer","prompt_template":"p"}]})");
  ASSERT_TRUE(w) << w.error();
  const WorkflowStep& step = w->steps.at(0);
  EXPECT_EQ(step.radur.kind, StepRadur::Kind::Name);
  EXPECT_TRUE(step.mode.is<StepMode::Sequential>());
  EXPECT_EQ(step.timeout_secs, 120u);
  EXPECT_TRUE(step.error_mode.is_fail());
  // The expected key order is not alphabetical, so this holds only while Json keeps insertion
  // order and the writer emits the fields in this sequence.
  const Json written = Json::parse(workflow_to_json_text(*w));
  std::vector<std::string> keys;
  for (const auto& [k, v] : written.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "steps", "created_at"}));
  const Json s = written["steps"][0];
  // The reader accepts a bare string as shorthand for a name, but the writer puts out the object
  // form, so the text read and the text written differ here.
  EXPECT_EQ(s["radur"], Json({{"name", "writer"}}));
  EXPECT_EQ(s["mode"], "sequential");
  EXPECT_EQ(s["error_mode"], "fail");
  // Two conventions for absent values meet here: an unset output_var is written as null, while
  // required_skills is left out altogether.
  EXPECT_TRUE(s["output_var"].is_null());
  EXPECT_FALSE(s.contains("required_skills"));
}

TEST(WorkflowRecords, ReadersRefuseMalformedDefinitionsWithTheirTexts) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Each expected text is searched for inside the error, so the reader may add context around it.
  // The second case lacks both `name` and `steps`, and it is `name` that must be reported. The
  // last case fails because loop carries fields and cannot be given as a bare string.
  const Case cases[] = {
      {R"({"name":"n","steps":[]})", "missing field `description`"},
      {R"({"description":"d"})", "missing field `name`"},
      {R"({"name":"n","description":"d","steps":[{"name":"s","radur":{"id":"a","name":"b"},"prompt_template":""}]})",
       "StepRadur: object form must set exactly one of `id`, `name` or `type`, but 2 were supplied (id, name)"},
      {R"({"name":"n","description":"d","steps":[{"name":"s","radur":7,"prompt_template":""}]})",
       "StepRadur: expected string or object, got number"},
      {R"({"name":"n","description":"d","steps":[{"name":"s","radur":{"type":5},"prompt_template":""}]})",
       "StepRadur: `type` must be a string"},
      {R"({"name":"n","description":"d","steps":[{"name":"s","radur":"w","prompt_template":"","mode":"loop"}]})",
       "invalid type: unit variant, expected struct variant"},
  };
  for (const Case& c : cases) {
    auto w = workflow_from_json_text(c.text);
    ASSERT_FALSE(w) << c.text;
    EXPECT_NE(w.error().find(c.error), std::string::npos) << w.error();
  }
}

TEST(WorkflowRecords, ModesAndErrorModesReadFromTheirTaggedForms) {
  // A mode or error mode with settings is an object whose single key names the variant. The
  // operator step leaves out its time-out action, which must then read as Continue, and its action
  // list mixes a plain string with an object carrying a field.
  auto w = workflow_from_json_text(R"({"name":"n","description":"d","steps":[
      {"name":"w","radur":"a","prompt_template":"","mode":{"wait":{"duration_secs":30}},
       "error_mode":{"retry":{"max_retries":3}}},
      {"name":"o","radur":"a","prompt_template":"","mode":{"operator":{"notify":["email:x"],
       "actions":["approve",{"provide_input":{"field":"email"}}]}}}]})");
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(w->steps[0].mode.get_if<StepMode::Wait>()->duration_secs, 30u);
  EXPECT_EQ(w->steps[0].error_mode.get_if<ErrorMode::Retry>()->max_retries, 3u);
  const auto* op = w->steps[1].mode.get_if<StepMode::Operator>();
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->timeout_action, OperatorTimeoutAction::Continue);
  EXPECT_EQ(actions_diagnostic(op->actions), "[Approve, ProvideInput { field: \"email\" }]");
  EXPECT_EQ(error_mode_to_json(w->steps[0].error_mode), Json({{"retry", {{"max_retries", 3}}}}));
}

TEST(WorkflowRecords, ValidationListsEveryProblemInStepOrder) {
  Workflow w;
  WorkflowStep gate;
  gate.name = "g";
  gate.prompt_template = "Summarise";
  gate.depends_on = {"x"};
  gate.mode = StepMode{StepMode::Gate{GateCondition::fail_closed()}};
  WorkflowStep op;
  // This step earns four messages: two for notify entries, since `telegram:@a` passes but
  // `Telegram` has no channel prefix and `sms` is not a known channel, one for the zero time-out,
  // and one because the approve time-out action is set while only Reject is offered.
  op.name = "o";
  op.mode = StepMode{StepMode::Operator{{"telegram:@a", "Telegram", "sms:1"}, {OperatorAction{OperatorAction::Reject{}}},
                                        0, OperatorTimeoutAction::Approve}};
  w.steps = {gate, op};
  std::vector<std::string> messages;
  for (const auto& p : w.validate()) messages.push_back(p.step + ": " + p.message);
  const std::vector<std::string> expected{
                          "g: operator-node step (mode=gate) combined with DA",
                          "g: operator-node step (mode=gate) has a non-defau",
                          "g: gate.condition matches the parser's fail-closed",
                          "o: operator.notify entry `Telegram` has unknown ch",
                          "o: operator.notify entry `sms:1` has unknown chann",
                          "o: operator.timeout_secs is 0 — likely missing",
                          "o: operator.timeout_action=approve requires `appro",
                      };
  // The size is asserted first because the loop indexes messages by the expected count. Only the
  // beginnings are compared, so the advice at the end of a message can change freely.
  ASSERT_EQ(messages.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(messages[i].starts_with(expected[i])) << messages[i];
}

TEST(WorkflowText, PlaceholdersExpandOnceAndUnknownOnesStayAsWritten) {
  const RunVariables vars{{"x", "v"}, {"name", "Ann"}, {"loop", "{{input}}"}};
  struct Case {
    std::string text;
    std::string expanded;
  };
  // Names match exactly, so inner spaces leave a mark unexpanded. With surplus braces the
  // innermost pair counts: `{{{x}}}` becomes `{v}`. An opening mark that is never closed also
  // keeps a later `{{input}}` from expanding. The value of `loop` is itself a placeholder and must
  // come out untouched, which shows that inserted text is not scanned again.
  const Case cases[] = {
      {"Hello {{name}}", "Hello Ann"},     {"Hello {{ name }}", "Hello {{ name }}"},
      {"{{{x}}}", "{v}"},                  {"{{{{input}}}}", "{{i}}"},
      {"a {{b", "a {{b"},                  {"a {{b {{input}}", "a {{b {{input}}"},
      {"{{x}} {{b", "v {{b"},              {"x }} y", "x }} y"},
      {"{{loop}}", "{{input}}"},           {"{{input}}", "i"},
  };
  for (const Case& c : cases) EXPECT_EQ(expand_variables(c.text, "i", vars), c.expanded) << c.text;
}

TEST(WorkflowText, InputsSeedVariablesAndTheFirstStepsInput) {
  RunVariables vars;
  const std::string input = R"({"input":"hello","n":5,"f":2.5,"b":true,"z":null,"o":{"a":[1]}})";
  // Strings are seeded as their bare text, null as an empty string, and objects as compact JSON.
  seed_input_vars_from_json(input, vars);
  EXPECT_EQ(vars["n"], "5");
  EXPECT_EQ(vars["f"], "2.5");
  EXPECT_EQ(vars["b"], "true");
  EXPECT_EQ(vars["z"], "");
  EXPECT_EQ(vars["o"], R"({"a":[1]})");
  EXPECT_EQ(template_input_text(input), "hello");
  // Only a string under `input` is unwrapped. With the number 42 there, the whole JSON text
  // becomes the first step's input, just as text that is not JSON does.
  EXPECT_EQ(template_input_text(R"({"input":42})"), R"({"input":42})");
  EXPECT_EQ(template_input_text("plain"), "plain");
}

TEST(WorkflowText, ConditionsCombineQuotedAndNegatedTerms) {
  struct Case {
    std::string condition;
    bool holds;
  };
  // A term holds when the output contains it, ignoring case, and an empty condition holds.
  // Operators inside quotes are plain text: `'no || yes'` looks for that literal phrase, which the
  // output lacks, so joining it with && fails and joining it with `|| ok` succeeds.
  const Case cases[] = {{"", true},          {"approved", true},       {"APPROVED", true},
                        {"!approved", false}, {"rejected || ok", true}, {"approved && 'no || yes'", false},
                        {"'no || yes' || ok", true}};
  for (const Case& c : cases) EXPECT_EQ(evaluate_condition("approved, ok", c.condition), c.holds) << c.condition;
}

TEST(WorkflowText, GatesCompareTheFieldTheyPointAt) {
  auto gate = [](std::optional<std::string> field, GateOp op, Json value) {
    return GateCondition{std::move(field), op, std::move(value)};
  };
  // The result is the reason for failure, so an empty one means the gate passed: 0.7 is at least
  // 0.5. Reading it as a plain yes or no would turn the meaning round.
  EXPECT_FALSE(evaluate_gate_condition(gate("/score", GateOp::Gte, 0.5), R"({"score":0.7})"));
  EXPECT_EQ(*evaluate_gate_condition(gate("/score", GateOp::Gt, 1), R"({"score":0.7})"),
            "gate condition failed: field '/score' gt 1");
  EXPECT_EQ(*evaluate_gate_condition(gate("/missing", GateOp::Eq, 1), R"({"score":0.7})"),
            "field '/missing' not found in previous step output");
  EXPECT_EQ(*evaluate_gate_condition(gate("/a", GateOp::Eq, 1), "not json"),
            "previous step output is not JSON; cannot resolve field '/a'");
  EXPECT_EQ(*evaluate_gate_condition(GateCondition::fail_closed(), "null"),
            "previous step output is JSON null — gate fails closed");
  // Without a field the whole output is compared as text, so it need not be JSON, unlike the
  // pointer case above that refuses `not json`.
  EXPECT_FALSE(evaluate_gate_condition(gate(std::nullopt, GateOp::Contains, "ok"), "all ok here"));
}

TEST(WorkflowText, TransformTemplatesRenderInputJsonAndVariables) {
  const VariableSnapshot vars{{"who", "Ann"}};
  // Spaces inside the braces are allowed here, unlike in expand_variables. `prev` inserts the
  // previous output as raw text, while `prev_json` walks into it, so `items[1].name` gives `b`.
  auto rendered = render_transform_template("{{ vars.who }}: {{ prev_json.items[1].name }} ({{prev}})",
                                            R"({"items":[{"name":"a"},{"name":"b"}]})", vars);
  ASSERT_TRUE(rendered) << rendered.error();
  EXPECT_EQ(*rendered, R"(Ann: b ({"items":[{"name":"a"},{"name":"b"}]}))");
  // The offset counts bytes from zero: `open ` takes bytes 0 to 4, so the unclosed mark starts at
  // 5.
  EXPECT_EQ(*validate_transform_template("open {{ prev"), "transform template parse failed: unclosed `{{` at byte 5");
  // An unknown name is an error in a transform template, whereas expand_variables leaves it as
  // written.
  EXPECT_FALSE(render_transform_template("{{ nothing }}", "", vars));
}

TEST(WorkflowLayers, StepsLayerByTheirDependenciesAndBadGraphsAreRefused) {
  auto step = [](std::string name, std::vector<std::string> deps = {}) {
    WorkflowStep s;
    s.name = std::move(name);
    s.depends_on = std::move(deps);
    return s;
  };
  auto layers = topological_sort({step("a"), step("b", {"a"}), step("c", {"a"}), step("d", {"b", "c"})});
  ASSERT_TRUE(layers);
  // Layers hold step positions, not names. Step 0 needs nothing, 1 and 2 need only step 0 and
  // share a layer, and 3 has to wait for both.
  EXPECT_EQ(*layers, (std::vector<std::vector<std::size_t>>{{0}, {1, 2}, {3}}));
  EXPECT_EQ(topological_sort({step("a"), step("b"), step("a")}).error(), "Duplicate step name 'a' at positions 0 and 2");
  EXPECT_EQ(topological_sort({step("b", {"x"})}).error(), "Step 'b' depends on 'x' which does not exist");
  // Step `c` could be placed on its own, yet the cycle between the other two refuses the whole
  // graph instead of returning a partial order.
  EXPECT_EQ(topological_sort({step("a", {"b"}), step("b", {"a"}), step("c")}).error(),
            "Cycle detected in workflow step dependencies");
  EXPECT_TRUE(topological_sort({})->empty());
}

TEST(WorkflowBackoff, ConfiguredDelaysGrowToTheCapAndClassifiedOnesFollowTheText) {
  using std::chrono::milliseconds;
  // A configured base doubles with each attempt up to a cap of 60 seconds: 1000 ms at attempt 5
  // gives 1000 * 32 = 32000, and attempt 6 would give 64000 and is cut to 60000.
  EXPECT_EQ(compute_retry_backoff("", 0, 1000, std::nullopt), milliseconds(1000));
  EXPECT_EQ(compute_retry_backoff("", 5, 1000, std::nullopt), milliseconds(32000));
  EXPECT_EQ(compute_retry_backoff("", 6, 1000, std::nullopt), milliseconds(60000));
  // Neither the huge base nor the huge attempt number may wrap round to a short delay; the result
  // has to stay at the cap. A base of zero stays zero at any attempt.
  EXPECT_EQ(compute_retry_backoff("", 100, UINT64_MAX, std::nullopt), milliseconds(60000));
  EXPECT_EQ(compute_retry_backoff("", 4000000000u, 0, 50), milliseconds(0));
  // Five percent of 10 ms is less than one millisecond, so the jitter leaves the delay unchanged.
  // With 50 percent of 1000 the result may lie anywhere from 500 to 1500, so only the bounds are
  // checked.
  EXPECT_EQ(compute_retry_backoff("", 0, 10, 5), milliseconds(10));
  const auto jittered = compute_retry_backoff("", 0, 1000, 50);
  EXPECT_GE(jittered, milliseconds(500));
  EXPECT_LE(jittered, milliseconds(1500));
  // Without a configured base the error text picks the delay. A rate limit waits 65 seconds, above
  // the 60-second cap of configured delays, while a time-out grows as 2 to the attempt: 4 seconds
  // at attempt 2, and 512 cut to 60 at attempt 9.
  EXPECT_EQ(compute_retry_backoff("Rate Limit reached", 3, std::nullopt, std::nullopt), std::chrono::seconds(65));
  EXPECT_EQ(compute_retry_backoff("timed out", 2, std::nullopt, std::nullopt), std::chrono::seconds(4));
  EXPECT_EQ(compute_retry_backoff("timed out", 9, std::nullopt, std::nullopt), std::chrono::seconds(60));
}

}  // namespace
}  // namespace corvexa::kernel
