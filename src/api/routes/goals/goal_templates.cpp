/*
 * Turns a compile-time table of built-in goal plans into the JSON answer a client reads when it
 * offers them. The table holds only views of string literals, and each call walks it in order and
 * builds a fresh document, so calls share no changing state and need no order among themselves.
 * The templates have different numbers of steps, so each carries its own count beside a fixed-size
 * array, and that count decides what is sent.
 */
#include "api/routes/goals/goal_routes.h"

#include <array>
#include <string_view>

#include "api/http/json_body.h"

namespace corvexa::api::routes::goals {

namespace {

// Both views must point at text that lives as long as the program, as string literals do. A view
// of a temporary string would dangle.
struct TemplateStep {
  std::string_view title;
  std::string_view description;
};

// All templates share one type so that they fit in one constexpr array, which is why the steps
// have a fixed room of five. A plan with six steps needs a larger array size here.
struct GoalTemplate {
  std::string_view id;
  std::string_view name;
  std::string_view icon;
  std::string_view description;
  std::array<TemplateStep, 5> steps;
  // Set by hand for each entry, it must equal the number of filled steps and stay within the array
  // size. Data Pipeline fills four steps and ends with an empty one, so it says 4.
  std::size_t step_count;
};

// The built-in plans a client offers when a user creates goals.
constexpr std::array<GoalTemplate, 6> kTemplates{{
    {"product_launch", "Product Launch", "rocket", "Plan and execute a product launch from ideation to release.",
     {{{"Define Product Requirements", "Gather stakeholder input and finalize the PRD."},
       {"Design & Prototyping", "Create wireframes, mockups, and interactive prototypes."},
       {"Development Sprint", "Implement core features and integrate APIs."},
       {"QA & Testing", "Run integration tests, load tests, and UAT."},
       {"Launch & Monitor", "Deploy to production, monitor metrics, and collect feedback."}}},
     5},
    {"radur_deployment", "Radur Deployment", "bot", "Deploy and configure an autonomous agent from scratch.",
     {{{"Choose Model & Provider", "Select the LLM provider and model for the agent."},
       {"Configure Radur Manifest", "Set system prompt, tools, and memory settings."},
       {"Connect Channels", "Wire up Slack, Discord, or other communication channels."},
       {"Test Conversations", "Run test dialogues and verify tool usage."},
       {"Go Live", "Enable the agent for end users and monitor performance."}}},
     5},
    {"security_audit", "Security Audit", "shield", "Conduct a security review of the system.",
     {{{"Dependency Scan", "Audit all dependencies for known CVEs."},
       {"API Security Review", "Check authentication, authorization, and input validation."},
       {"Secret Management", "Verify no secrets are hardcoded or exposed."},
       {"Penetration Testing", "Run automated and manual penetration tests."},
       {"Remediation Plan", "Document findings and create fix timeline."}}},
     5},
    {"data_pipeline", "Data Pipeline", "database", "Build an end-to-end data processing pipeline.",
     {{{"Data Source Integration", "Connect to data sources and define ingestion schedule."},
       {"Transform & Clean", "Build ETL jobs for data normalization."},
       {"Storage & Indexing", "Set up database schema and indexing strategy."},
       {"Monitoring & Alerts", "Add pipeline health checks and failure alerts."},
       {}}},
     4},
    {"team_onboarding", "Team Onboarding", "users", "Onboard a new team member step by step.",
     {{{"Access & Accounts", "Set up email, VPN, Git, and internal tool access."},
       {"Codebase Walkthrough", "Review architecture, key modules, and coding conventions."},
       {"First Task", "Assign a starter task and pair with a mentor."},
       {"First PR Merged", "Complete code review cycle and merge first contribution."},
       {}}},
     4},
    {"incident_response", "Incident Response", "alert", "Handle a production incident from detection to postmortem.",
     {{{"Detect & Triage", "Identify severity, assign incident commander."},
       {"Investigate Root Cause", "Analyze logs, traces, and metrics to find the cause."},
       {"Mitigate", "Apply hotfix or rollback to restore service."},
       {"Communicate", "Update stakeholders and post status page updates."},
       {"Postmortem", "Write incident report with timeline and action items."}}},
     5},
}};

}  // namespace

HttpResponse list_goal_templates() {
  Json templates = Json::array();
  for (const auto& t : kTemplates) {
    Json steps = Json::array();
    // Stops at the count, not at the array size: for Team Onboarding i runs from 0 to 3, so its
    // blank fifth step is not sent.
    for (std::size_t i = 0; i < t.step_count; ++i) {
      Json step = Json::object();
      step["title"] = t.steps[i].title;
      step["description"] = t.steps[i].description;
      // The table has no status of its own, so every step gets the same starting one.
      step["status"] = "pending";
      steps.push_back(std::move(step));
    }
    Json item = Json::object();
    item["id"] = t.id;
    item["name"] = t.name;
    item["icon"] = t.icon;
    item["description"] = t.description;
    // Clients find the steps under "goals", not under the field's name, so the key is part of the
    // answer's format.
    item["goals"] = std::move(steps);
    templates.push_back(std::move(item));
  }
  // The array is wrapped in an object, so other keys can be added beside it without changing the
  // top-level shape.
  return json_response(Json{{"templates", std::move(templates)}});
}

}  // namespace corvexa::api::routes::goals
