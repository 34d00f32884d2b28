// Assistant routing: the text tests and the route cache on their own, then
// the kernel's routing of a message to "assistant" (and of a channel
// message to any agent) through the intent classifier, the remembered
// routes of each strategy and the keyword router, on the blocking and the
// streamed send.

#include "kernel/send/assistant_routing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/json.h"
#include "kernel/kernel_fixture.h"
#include "support/write_file.h"

namespace corvexa::kernel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using types::AutoRouteStrategy;

// Follows a message from raw text to the agent that answers it. The text helpers and the cache are
// tested directly, with ages set by passing in time points instead of sleeping. The remaining
// tests boot a kernel against a scripted server, where a message may pass from the remembered
// route to the classifier, then to the keywords, and finally to a spawned or existing specialist.
// They observe the outcome through the session's owner, the kernel's route cache and the number of
// classifier requests the server recorded. Replies are queued on the server before the send that
// consumes them.
TEST(AssistantRoutingText, AcknowledgementsAndFollowUps) {
  struct Case {
    std::string text;
    bool acknowledgement;
    bool skips_classification;
  } cases[] = {
      {"thanks", true, true},
      {"  THANKS \n", true, true},
      {"Thank You", true, true},
      {"好的", true, true},
      {"thanks!", false, true},
      {"and tests too", false, true},
      {"see http://x.y", false, false},
      {"fifteen bytes!!", false, false},
      {"  fourteen bytes  ", false, true},
      {"please write a parser for me", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_acknowledgement(c.text), c.acknowledgement) << c.text;
    EXPECT_EQ(should_skip_intent_classification(c.text), c.skips_classification) << c.text;
  }
}

TEST(AssistantRoutingText, TheRouteKeyNamesTheConversation) {
  const auto radur = types::RadurId::from_name("keyed");
  // Without a sender the key is the bare agent id, so direct messages to one agent share a route.
  EXPECT_EQ(assistant_route_key(radur, nullptr), radur.to_string());
  SenderContext sender;
  sender.channel = "telegram";
  sender.user_id = "u1";
  // The parts are id, channel, account, user and thread. An empty account or thread keeps its
  // colon, so the parts do not shift and different conversations do not fall onto one key.
  EXPECT_EQ(assistant_route_key(radur, &sender), radur.to_string() + ":telegram::u1:");
  sender.account_id = "acct";
  sender.thread_id = "t9";
  EXPECT_EQ(assistant_route_key(radur, &sender), radur.to_string() + ":telegram:acct:u1:t9");
}

TEST(AssistantRouteCacheTest, FreshnessAndTheSweep) {
  const auto now = Clock::now();
  const AssistantRouteCache::Entry minute_old{AssistantRouteTarget::specialist("coder"), now - 60s};
  // The TTL counts minutes and the comparison is strict: a route aged 60 seconds is fresh under a
  // TTL of 2 but already stale under a TTL of 1.
  EXPECT_TRUE(route_is_fresh(minute_old, 2, now));
  EXPECT_FALSE(route_is_fresh(minute_old, 1, now));
  EXPECT_FALSE(route_is_fresh({AssistantRouteTarget::specialist("coder"), now}, 0, now)) << "a TTL of 0 is never fresh";

  AssistantRouteCache cache;
  // The two ages, 1801 and 1799 seconds, lie on either side of kRouteCacheMaxAge, so the sweep
  // must take the first and leave the second.
  cache.put("old", AssistantRouteTarget::specialist("coder"), now - 1801s);
  cache.put("recent", AssistantRouteTarget::hand("browser"), now - 1799s);
  EXPECT_EQ(cache.add_divergence("old"), 1u);
  EXPECT_EQ(cache.add_divergence("old"), 2u);
  EXPECT_EQ(cache.add_divergence("recent"), 1u);
  // A disagreement can be counted for a key that holds no route; the sweep has to clear such a
  // count as well.
  EXPECT_EQ(cache.add_divergence("no-entry"), 1u);
  // The result counts removed routes only: "old" makes 1, and the orphaned count of "no-entry"
  // goes without being added.
  EXPECT_EQ(cache.sweep(now, kRouteCacheMaxAge), 1u);
  EXPECT_FALSE(cache.get("old"));
  EXPECT_FALSE(cache.divergence("old"));
  EXPECT_FALSE(cache.divergence("no-entry"));
  ASSERT_TRUE(cache.get("recent"));
  EXPECT_EQ(cache.get("recent")->target, AssistantRouteTarget::hand("browser"));
  // A route that survives the sweep keeps its count, so a conversation does not lose its progress
  // towards a re-route.
  EXPECT_EQ(cache.divergence("recent"), 1u);
}

// A kernel whose default model (the classifier's) is the fake provider, and
// two templates in the home's agents folder.
class AssistantRouting : public testing::KernelTest {
 protected:
  void SetUp() override {
    boot_kernel("[default_model]\nprovider = \"fake-local\"\nmodel = \"gpt-4o\"\nbase_url = \"" +
                server_.base_url() + "\"\n");
    // The templates are written after boot, so these tests depend on the kernel reading the folder
    // when it routes, not just at startup.
    write_template("coder", "Writes and fixes code", R"(["rust", "tools"])");
    write_template("writer", "Drafts articles", "[]");
    write_template("mute", "", "[]");  // no description: never offered
  }

  // Tags are pasted in as raw TOML, so the caller passes an array literal. Name and description go
  // between quotes unescaped and must not contain quotes or backslashes.
  void write_template(const std::string& name, const std::string& description, const std::string& tags) {
    testing::write_file(home_ / "workspaces" / "agents" / name / "radur.toml",
                        "name = \"" + name + "\"\ndescription = \"" + description + "\"\ntags = " + tags +
                            "\n\n[model]\nprovider = \"fake-local\"\nmodel = \"gpt-4o\"\nbase_url = \"" +
                            server_.base_url() + "\"\nsystem_prompt = \"You are " + name + ".\"\n");
  }

  // Answers a classifier request with `choice` and every other request
  // (turns, titles) with "Done.".
  void answer_classifier_with(std::string choice, int replies = 8) {
    for (int i = 0; i < replies; ++i) {
      // Each queued responder inspects the request it receives, so classifier, turn and title
      // requests may arrive in any order. The choice is captured by value because the responders
      // run after this function has returned.
      server_.enqueue_responder([choice](const testing::RecordedRequest& request) {
        const bool classifier = request.body.find("You are an intent classifier") != std::string::npos;
        return testing::FakeOpenAiServer::json_reply(
            200, testing::FakeOpenAiServer::chat_completion(classifier ? choice : "Done."));
      });
    }
  }

  // Recognises classifier calls by their system prompt. The total covers the whole test, so later
  // checks compare against a running count.
  std::size_t classifier_requests() const {
    std::size_t count = 0;
    for (const auto& request : server_.requests()) {
      if (request.body.find("You are an intent classifier") != std::string::npos) ++count;
    }
    return count;
  }

  // An empty result means no such agent is registered, which the tests use to prove that nothing
  // was spawned.
  std::optional<types::RadurId> agent_named(std::string_view name) const {
    const auto entry = kernel_->radur_registry().find_by_name(name);
    return entry ? std::optional(entry->id) : std::nullopt;
  }

  // Runs a blocking turn and answers the agent whose session it ran in.
  std::optional<types::RadurId> answered_by(const types::RadurId& to, const std::string& text,
                                            const SendOptions& options = {}) {
    // The session's owner reveals who answered; the id the message was sent to would not, since
    // routing may have changed the target.
    auto sent = kernel_->send_message_full(to, text, options);
    EXPECT_TRUE(sent) << sent.error().display();
    if (!sent || !sent->session_id) return std::nullopt;
    auto meta = kernel_->memory_substrate()->session_meta(*sent->session_id);
    // Two layers are checked: the lookup may fail, or it may succeed without finding a session.
    // EXPECT does not stop the function, so the early return below prevents a dereference of
    // nothing.
    EXPECT_TRUE(meta && *meta);
    if (!meta || !*meta) return std::nullopt;
    return (*meta)->radur_id;
  }
};

TEST_F(AssistantRouting, TheClassifierSpawnsTheSpecialistAndAFollowUpStaysWithIt) {
  // The padding and the capital letter show that the reply is trimmed and matched without regard
  // to case.
  answer_classifier_with("  Coder\n");
  const auto assistant = assistant_id();
  // Establishes that no coder exists yet, so the one found after the send was spawned by routing.
  ASSERT_FALSE(agent_named("coder"));

  const auto first = answered_by(assistant, "please write a parser for the log files");
  const auto coder = agent_named("coder");
  ASSERT_TRUE(coder) << "the classifier's choice was not spawned";
  EXPECT_EQ(first, *coder);
  EXPECT_EQ(kernel_->radur_registry().get(*coder)->manifest.source_template, "coder");

  // The classifier saw the catalogue of described templates and the message.
  ASSERT_EQ(classifier_requests(), 1u);
  Json asked;
  for (const auto& request : server_.requests()) {
    if (request.body.find("You are an intent classifier") != std::string::npos) asked = request.json();
  }
  EXPECT_EQ(asked["max_tokens"], 20);
  // The exact text pins the catalogue: the assistant comes first, the template without a
  // description is absent, and a template without tags still gets an empty "Tags: " part.
  EXPECT_EQ(asked["messages"][0]["content"],
            "You are an intent classifier. Given a user message, reply with ONLY the agent name that should handle "
            "it. Choose from:\n- assistant: greetings, simple questions, casual chat, general knowledge\n- coder: "
            "Writes and fixes code. Tags: rust, tools\n- writer: Drafts articles. Tags: \n\nReply with ONLY the "
            "agent name, nothing else.");
  EXPECT_EQ(asked["messages"][1]["content"], "please write a parser for the log files");

  // A short follow-up reuses the route without asking again.
  EXPECT_EQ(answered_by(assistant, "and tests too"), *coder);
  // The follow-up has 13 bytes, below the classification limit, so the count stays at 1. A send
  // without a sender stores its route under the plain agent id.
  EXPECT_EQ(classifier_requests(), 1u);
  EXPECT_TRUE(kernel_->assistant_routes().get(assistant.to_string()));

  // A bare acknowledgement is no follow-up: the route is forgotten and the
  // assistant answers.
  EXPECT_EQ(answered_by(assistant, " Thanks "), assistant);
  EXPECT_FALSE(kernel_->assistant_routes().get(assistant.to_string()));
  EXPECT_EQ(classifier_requests(), 1u);
}

TEST_F(AssistantRouting, AnswersThatNameNoOfferedTemplateKeepTheAssistant) {
  const auto assistant = assistant_id();
  // Each reply fails to select a specialist for its own reason: the full stop is not stripped from
  // "coder.", "assistant" means no re-routing, "mute" exists on disk but was not offered, and
  // "nobody" names no template.
  for (const std::string reply : {"coder.", "assistant", "mute", "nobody"}) {
    answer_classifier_with(reply, 3);
    EXPECT_EQ(answered_by(assistant, "please write a parser for the log files"), assistant) << reply;
  }
  // A rejected choice must not leave a spawned agent behind either.
  EXPECT_FALSE(agent_named("coder"));
  EXPECT_FALSE(agent_named("mute"));
}

TEST_F(AssistantRouting, OnlyTheAssistantOrAnAutoRoutingChannelIsRouted) {
  const auto helper = spawn("helper");
  const auto assistant = assistant_id();
  answer_classifier_with("coder", 6);

  // Another agent, without a sender or from a channel that does not route.
  EXPECT_EQ(kernel_->resolve_assistant_target(helper, "please write a parser for the log files", nullptr), helper);
  SenderContext off;
  off.channel = "telegram";
  off.user_id = "u1";
  EXPECT_EQ(kernel_->resolve_assistant_target(helper, "please write a parser for the log files", &off), helper);
  // The assistant from a channel whose strategy is off.
  EXPECT_EQ(kernel_->resolve_assistant_target(assistant, "please write a parser for the log files", &off), assistant);
  EXPECT_EQ(classifier_requests(), 0u);

  // Any agent from a channel with sticky routes is routed.
  SenderContext sticky = off;
  // The sender is otherwise the same as before, so the strategy alone makes a message to the
  // helper eligible. Nothing is cached for this conversation yet, and the choice falls to the
  // classifier.
  sticky.auto_route = AutoRouteStrategy::StickyTtl;
  sticky.auto_route_ttl_minutes = 30;
  const auto routed = kernel_->resolve_assistant_target(helper, "please write a parser for the log files", &sticky);
  ASSERT_TRUE(routed) << routed.error().display();
  EXPECT_EQ(*routed, agent_named("coder"));
  EXPECT_EQ(classifier_requests(), 1u);

  // An unregistered id is an error, not a fallback to the assistant, even for a text too short to
  // classify.
  auto unknown = kernel_->resolve_assistant_target(types::RadurId::random(), "hello", nullptr);
  ASSERT_FALSE(unknown);
  ASSERT_NE(unknown.error().corvexa(), nullptr);
  EXPECT_EQ(unknown.error().corvexa()->kind(), types::CorvexaError::Kind::RadurNotFound);
}

TEST_F(AssistantRouting, EachStrategyUsesTheRememberedRouteItsOwnWay) {
  const auto assistant = assistant_id();
  const auto writer = kernel_->resolve_or_spawn_specialist("writer");
  ASSERT_TRUE(writer) << writer.error().display();
  SenderContext sender;
  sender.channel = "slack";
  sender.user_id = "u7";
  sender.auto_route_ttl_minutes = 10;
  // The key is built from conversation fields and not from the strategy or TTL, so it stays valid
  // while the lambda below changes the sender.
  const std::string key = assistant_route_key(assistant, &sender);
  auto& routes = kernel_->assistant_routes();
  const auto route = [&](AutoRouteStrategy strategy, const std::string& text) {
    sender.auto_route = strategy;
    auto target = kernel_->resolve_assistant_target(assistant, text, &sender);
    EXPECT_TRUE(target) << target.error().display();
    // On failure a default id is returned, so the caller's comparison fails as well instead of
    // reading a missing value.
    return target.value_or(types::RadurId());
  };

  // explicit_only: the cached route whatever its age, else the addressed
  // agent; never the classifier.
  routes.put(key, AssistantRouteTarget::specialist("writer"), Clock::now() - 24h);
  EXPECT_EQ(route(AutoRouteStrategy::ExplicitOnly, "please draft a long article now"), *writer);
  routes.erase(key);
  EXPECT_EQ(route(AutoRouteStrategy::ExplicitOnly, "please draft a long article now"), assistant);
  // A route that no longer resolves is dropped.
  routes.put(key, AssistantRouteTarget::specialist("ghost"), Clock::now());
  EXPECT_EQ(route(AutoRouteStrategy::ExplicitOnly, "hi"), assistant);
  EXPECT_FALSE(routes.get(key));
  EXPECT_EQ(classifier_requests(), 0u);

  // sticky_ttl: a fresh route is used and not refreshed; a stale one stays
  // and the default path runs (here: a short follow-up reuses it anyway).
  const auto written = Clock::now() - 5min;
  routes.put(key, AssistantRouteTarget::specialist("writer"), written);
  EXPECT_EQ(route(AutoRouteStrategy::StickyTtl, "please draft a long article now"), *writer);
  EXPECT_EQ(routes.get(key)->written, written);
  // A TTL of 0 makes the route stale at once. The 13-byte text then skips the classifier on the
  // default path and still finds the writer entry.
  sender.auto_route_ttl_minutes = 0;
  EXPECT_EQ(route(AutoRouteStrategy::StickyTtl, "one more line"), *writer);
  EXPECT_GT(routes.get(key)->written, written) << "the follow-up reuse writes the route again";
  EXPECT_EQ(classifier_requests(), 0u);
}

TEST_F(AssistantRouting, KeywordsThatDisagreeReRouteAfterTheDivergenceCount) {
  const auto assistant = assistant_id();
  // Both specialists exist before routing starts, so the results below differ only in which one is
  // chosen.
  ASSERT_TRUE(kernel_->resolve_or_spawn_specialist("writer"));
  const auto coder = kernel_->resolve_or_spawn_specialist("coder");
  ASSERT_TRUE(coder);
  // Any text containing "code" votes for coder and other text gives no vote, which makes each
  // message's agreement with the cached route predictable.
  kernel_->set_metadata_router([](std::string_view text) -> std::optional<AssistantRouteTarget> {
    if (text.find("code") != std::string_view::npos) return AssistantRouteTarget::specialist("coder");
    return std::nullopt;
  });
  SenderContext sender;
  sender.channel = "slack";
  sender.user_id = "u8";
  sender.auto_route = AutoRouteStrategy::StickyHeuristic;
  sender.auto_route_ttl_minutes = 30;
  sender.auto_route_divergence_count = 3;
  const std::string key = assistant_route_key(assistant, &sender);
  auto& routes = kernel_->assistant_routes();
  // Freshly written with a TTL of 30 minutes, so expiry plays no part and only the divergence
  // count can move the conversation.
  routes.put(key, AssistantRouteTarget::specialist("writer"), Clock::now());
  const auto route = [&](const std::string& text) {
    auto target = kernel_->resolve_assistant_target(assistant, text, &sender);
    EXPECT_TRUE(target) << target.error().display();
    return target.value_or(types::RadurId());
  };

  const auto writer = *agent_named("writer");
  // The keywords say coder while the route says writer. Counts 1 and 2 are below the limit of 3,
  // so the writer keeps the conversation.
  EXPECT_EQ(route("some code"), writer);
  EXPECT_EQ(route("more code"), writer);
  EXPECT_EQ(routes.divergence(key), 2u);
  // The third disagreement re-routes through the default path: a long
  // message, which the classifier places nowhere, so the keywords decide.
  answer_classifier_with("nobody", 2);
  // The text has 25 bytes, so the classifier is asked and the keywords decide only after it names
  // nobody. Re-routing also clears the count, so the new route starts from zero.
  EXPECT_EQ(route("please refactor this code"), *coder);
  EXPECT_FALSE(routes.divergence(key));
  EXPECT_EQ(routes.get(key)->target, AssistantRouteTarget::specialist("coder"));
  // Agreement clears the count and keeps the route.
  EXPECT_EQ(route("code code"), *coder);
  EXPECT_FALSE(routes.divergence(key));

  // A count of 1 re-routes on the first disagreement.
  sender.auto_route_divergence_count = 1;
  // Puts the conversation back on the writer, because the earlier re-route left coder in the cache
  // and the next message would agree with it.
  routes.put(key, AssistantRouteTarget::specialist("writer"), Clock::now());
  EXPECT_EQ(route("please refactor that code"), *coder);
  // One request for each of the two re-routes; messages that stayed on their route asked nothing.
  EXPECT_EQ(classifier_requests(), 2u);
}

TEST_F(AssistantRouting, AStreamedMessageReachesTheSpecialist) {
  const auto assistant = assistant_id();
  // Replies are taken in the order queued: the classifier's choice, the streamed turn, then the
  // session title. Changing the order would hand a request the wrong kind of answer.
  server_.enqueue_chat("writer");
  server_.enqueue_stream({testing::FakeOpenAiServer::text_chunk("Here is a draft."),
                          testing::FakeOpenAiServer::finish_chunk("stop"),
                          testing::FakeOpenAiServer::usage_chunk(8, 2)});
  server_.enqueue_chat("Draft title");
  auto turn = kernel_->send_message_streaming(assistant, "please draft a long article about tides");
  ASSERT_TRUE(turn) << turn.error().display();
  std::string text;
  // Reads events until the stream ends and only then asks for the result, joining the text deltas
  // and passing over other event kinds.
  while (auto event = turn->events.receive()) {
    if (const auto* delta = std::get_if<llm::StreamEvent::TextDelta>(&event->value)) text += delta->text;
  }
  ASSERT_TRUE(turn->result.get());
  EXPECT_EQ(text, "Here is a draft.");
  const auto writer = agent_named("writer");
  ASSERT_TRUE(writer);
  auto meta = kernel_->memory_substrate()->session_meta(turn->session_id);
  ASSERT_TRUE(meta && *meta);
  // The session id handed back with the stream already belongs to the writer, so routing happened
  // before the turn was set up.
  EXPECT_EQ((*meta)->radur_id, *writer);

  auto unknown = kernel_->send_message_streaming(types::RadurId::random(), "please draft a long article");
  // The unknown agent is reported by the call itself, so a caller gets no stream to read.
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().corvexa()->kind(), types::CorvexaError::Kind::RadurNotFound);
}

TEST_F(AssistantRouting, AFailedSpawnOfTheChoiceFailsTheSend) {
  // A template the classifier may name whose manifest declares another name.
  testing::write_file(home_ / "workspaces" / "agents" / "odd" / "radur.toml",
                      "name = \"odd\"\ndescription = \"Odd jobs\"\n");
  // Two files now describe "odd": the workspace one supplies the description that gets it offered,
  // while this one is the file the spawn loads, and its declared name does not match.
  testing::write_file(home_ / "radur-types" / "odd.toml", "name = \"even\"\n");
  // A single reply is enough, because the send fails after classification and no turn follows.
  answer_classifier_with("odd", 1);
  auto sent = kernel_->send_message(assistant_id(), "please do an odd job for me");
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().display().find("declares name 'even'"), std::string::npos) << sent.error().display();
  // No route is stored for a choice that could not be spawned; a remembered one would send
  // follow-ups to an agent that does not exist.
  EXPECT_FALSE(kernel_->assistant_routes().get(assistant_id().to_string()));
}

}  // namespace
}  // namespace corvexa::kernel
