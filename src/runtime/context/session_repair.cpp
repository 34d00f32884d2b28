#include "runtime/context/session_repair.h"

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/log.h"
#include "core/text_cut.h"
#include "types/message/message_content_checks.h"

namespace corvexa::runtime::context {
namespace {

using core::log::Level;
using types::ContentBlock;
using types::Message;
using types::MessageContent;
using types::Role;
using Blocks = MessageContent::Blocks;

const ContentBlock::ToolUse* as_tool_use(const ContentBlock& block) { return block.get_if<ContentBlock::ToolUse>(); }
const ContentBlock::ToolResult* as_tool_result(const ContentBlock& block) {
  return block.get_if<ContentBlock::ToolResult>();
}

bool has_tool_blocks(std::span<const Message> messages) {
  return std::any_of(messages.begin(), messages.end(), [](const Message& m) {
    const auto* blocks = m.content.blocks();
    return blocks && std::any_of(blocks->begin(), blocks->end(),
                                 [](const ContentBlock& b) { return as_tool_use(b) || as_tool_result(b); });
  });
}

bool has_empty_content(const Message& m) {
  if (const auto* text = m.content.text()) return text->empty();
  return m.content.blocks()->empty();
}

void drop_empty_messages(std::vector<Message>& messages) { std::erase_if(messages, has_empty_content); }

ContentBlock synthetic_result(const std::string& tool_use_id) {
  ContentBlock::ToolResult result;
  result.tool_use_id = tool_use_id;
  result.content = std::string(kSyntheticToolResultText);
  result.is_error = true;
  result.status = types::ToolExecutionStatus::Error;
  return ContentBlock(std::move(result));
}

// Puts `blocks` right after message `index`: at the end of the next message
// when it is a user message, else in a new user message there.
void deliver_after(std::vector<Message>& messages, std::size_t index, Blocks blocks) {
  const std::size_t next = index + 1;
  if (next < messages.size() && messages[next].role == Role::User) {
    Blocks merged = content_to_blocks(std::move(messages[next].content));
    std::move(blocks.begin(), blocks.end(), std::back_inserter(merged));
    messages[next].content = MessageContent(std::move(merged));
    return;
  }
  Message carrier;
  carrier.role = Role::User;
  carrier.content = MessageContent(std::move(blocks));
  messages.insert(messages.begin() + static_cast<std::ptrdiff_t>(next), std::move(carrier));
}

// Drops tool results whose call is not in `ids`; answers how many.
std::uint64_t drop_results_without_call(Message& m, const std::unordered_set<std::string>& ids) {
  auto* blocks = m.content.blocks();
  if (!blocks) return 0;
  const auto before = blocks->size();
  std::erase_if(*blocks, [&](const ContentBlock& b) {
    const auto* result = as_tool_result(b);
    return result && !ids.contains(result->tool_use_id);
  });
  return before - blocks->size();
}

std::vector<Message> without_blank_messages(std::span<const Message> messages, RepairStats& stats) {
  std::vector<Message> out;
  out.reserve(messages.size());
  for (const auto& m : messages) {
    if (types::is_empty_or_blank_content(m.content)) {
      ++stats.empty_messages_removed;
    } else {
      out.push_back(m);
    }
  }
  return out;
}

std::vector<Message> filter_orphans(std::span<const Message> messages, RepairStats& stats) {
  const auto ids = collect_tool_use_ids(messages);
  std::vector<Message> out;
  out.reserve(messages.size());
  for (const auto& m : messages) {
    if (m.content.text() != nullptr) {
      if (types::is_empty_or_blank_content(m.content)) {
        ++stats.empty_messages_removed;
      } else {
        out.push_back(m);
      }
      continue;
    }
    Message copy = m;
    const std::size_t original = copy.content.blocks()->size();
    stats.orphaned_results_removed += drop_results_without_call(copy, ids);
    if (copy.content.blocks()->empty()) {
      ++stats.empty_messages_removed;
      if (original > 0) {
        core::log::event(Level::Debug, "Dropped message: all blocks filtered out",
                         {{"role", types::display_name(m.role)}, {"original_blocks", original}});
      }
      continue;
    }
    out.push_back(std::move(copy));
  }
  return out;
}

void rescue_misplaced_tool_results(std::vector<Message>& messages, RepairStats& stats) {
  std::vector<std::pair<std::size_t, Blocks>> records;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    auto* blocks = messages[i].content.blocks();
    if (messages[i].role != Role::Assistant || !blocks) continue;
    Blocks results;
    for (const auto& b : *blocks) {
      if (as_tool_result(b)) results.push_back(b);
    }
    if (results.empty()) continue;
    stats.misplaced_results_rescued += results.size();
    std::erase_if(*blocks, [](const ContentBlock& b) { return as_tool_result(b) != nullptr; });
    records.emplace_back(i, std::move(results));
  }
  if (records.empty()) return;
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    deliver_after(messages, it->first, std::move(it->second));
    core::log::event(Level::Debug, "Rescued ToolResult blocks from assistant-role message",
                     {{"assistant_idx", it->first}});
  }
  drop_empty_messages(messages);
}

void insert_positional_synthetic_results(std::vector<Message>& messages, RepairStats& stats) {
  std::size_t i = 0;
  while (i < messages.size()) {
    const auto* blocks = messages[i].content.blocks();
    if (messages[i].role != Role::Assistant || !blocks) {
      ++i;
      continue;
    }
    std::unordered_set<std::string> answered;
    if (i + 1 < messages.size() && messages[i + 1].role == Role::User) {
      if (const auto* next = messages[i + 1].content.blocks()) {
        for (const auto& b : *next) {
          if (const auto* r = as_tool_result(b)) answered.insert(r->tool_use_id);
        }
      }
    }
    Blocks missing;
    for (const auto& b : *blocks) {
      if (const auto* use = as_tool_use(b); use && !answered.contains(use->id)) {
        missing.push_back(synthetic_result(use->id));
      }
    }
    if (missing.empty()) {
      ++i;
      continue;
    }
    stats.positional_synthetic_inserted += missing.size();
    deliver_after(messages, i, std::move(missing));
    i += 2;
  }
}

// Ids used by exactly one tool-use block over the assistant messages, with
// the index of that message.
std::unordered_map<std::string, std::size_t> unique_tool_use_owners(const std::vector<Message>& messages) {
  std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> seen;  // id -> (count, first owner)
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto* blocks = messages[i].content.blocks();
    if (messages[i].role != Role::Assistant || !blocks) continue;
    for (const auto& b : *blocks) {
      if (const auto* use = as_tool_use(b)) {
        auto [it, fresh] = seen.try_emplace(use->id, 0, i);
        ++it->second.first;
      }
    }
  }
  std::unordered_map<std::string, std::size_t> unique;
  for (auto& [id, counted] : seen) {
    if (counted.first == 1) unique.emplace(id, counted.second);
  }
  return unique;
}

void reorder_results(std::vector<Message>& messages, RepairStats& stats) {
  const auto owners = unique_tool_use_owners(messages);
  struct Moved {
    std::size_t from;
    std::string id;
    ContentBlock block;
    std::size_t owner;
  };
  std::vector<Moved> moved;
  for (std::size_t j = 0; j < messages.size(); ++j) {
    const auto* blocks = messages[j].content.blocks();
    if (messages[j].role != Role::User || !blocks) continue;
    for (const auto& b : *blocks) {
      const auto* r = as_tool_result(b);
      if (!r) continue;
      const auto owner = owners.find(r->tool_use_id);
      if (owner != owners.end() && j != owner->second + 1) moved.push_back({j, r->tool_use_id, b, owner->second});
    }
  }
  if (moved.empty()) return;
  stats.results_reordered = moved.size();

  std::unordered_map<std::size_t, std::unordered_set<std::string>> taken;  // message -> ids moved out of it
  for (const auto& m : moved) taken[m.from].insert(m.id);
  for (auto& [j, ids] : taken) {
    std::erase_if(*messages[j].content.blocks(), [&](const ContentBlock& b) {
      const auto* r = as_tool_result(b);
      return r && ids.contains(r->tool_use_id);
    });
  }
  drop_empty_messages(messages);

  std::map<std::size_t, Blocks, std::greater<>> groups;  // old owner index, highest first
  for (auto& m : moved) groups[m.owner].push_back(std::move(m.block));
  std::unordered_map<std::size_t, std::size_t> remap;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto* blocks = messages[i].content.blocks();
    if (messages[i].role != Role::Assistant || !blocks) continue;
    for (const auto& b : *blocks) {
      if (const auto* use = as_tool_use(b)) {
        if (const auto owner = owners.find(use->id); owner != owners.end()) remap[owner->second] = i;
      }
    }
  }
  for (auto& [old_index, blocks] : groups) {
    const auto now = remap.find(old_index);
    if (now != remap.end()) deliver_after(messages, now->second, std::move(blocks));
  }
}

void insert_global_synthetic_results(std::vector<Message>& messages, RepairStats& stats) {
  std::unordered_set<std::string> answered;
  for (const auto& m : messages) {
    const auto* blocks = m.content.blocks();
    if (m.role != Role::User || !blocks) continue;
    for (const auto& b : *blocks) {
      if (const auto* r = as_tool_result(b)) answered.insert(r->tool_use_id);
    }
  }
  std::map<std::size_t, Blocks, std::greater<>> groups;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto* blocks = messages[i].content.blocks();
    if (messages[i].role != Role::Assistant || !blocks) continue;
    for (const auto& b : *blocks) {
      if (const auto* use = as_tool_use(b); use && !answered.contains(use->id)) {
        groups[i].push_back(synthetic_result(use->id));
        ++stats.synthetic_results_inserted;
      }
    }
  }
  for (auto& [index, blocks] : groups) deliver_after(messages, index, std::move(blocks));
}

void remove_duplicate_results(std::vector<Message>& messages, RepairStats& stats) {
  std::unordered_map<std::string, std::size_t> use_count;
  for (const auto& m : messages) {
    const auto* blocks = m.content.blocks();
    if (m.role != Role::Assistant || !blocks) continue;
    for (const auto& b : *blocks) {
      if (const auto* use = as_tool_use(b)) ++use_count[use->id];
    }
  }
  const auto ambiguous = [&](const std::string& id) {
    const auto it = use_count.find(id);
    return it != use_count.end() && it->second >= 2;
  };
  // The status a surviving result carries: the first seen, or the first
  // decided one after a result still waiting for approval.
  std::unordered_map<std::string, types::ToolExecutionStatus> preferred;
  for (const auto& m : messages) {
    const auto* blocks = m.content.blocks();
    if (!blocks) continue;
    for (const auto& b : *blocks) {
      const auto* r = as_tool_result(b);
      if (!r || ambiguous(r->tool_use_id)) continue;
      auto [it, fresh] = preferred.try_emplace(r->tool_use_id, r->status);
      if (it->second == types::ToolExecutionStatus::WaitingApproval) it->second = r->status;
    }
  }
  std::unordered_set<std::string> kept;
  for (auto& m : messages) {
    auto* blocks = m.content.blocks();
    if (!blocks) continue;
    const auto before = blocks->size();
    std::erase_if(*blocks, [&](const ContentBlock& b) {
      const auto* r = as_tool_result(b);
      if (!r || ambiguous(r->tool_use_id)) return false;
      if (r->status != preferred.at(r->tool_use_id)) return true;
      return !kept.insert(r->tool_use_id).second;
    });
    stats.duplicates_removed += before - blocks->size();
  }
  drop_empty_messages(messages);
}

void remove_aborted_assistant_messages(std::vector<Message>& messages, RepairStats& stats) {
  std::uint64_t removed = 0;
  std::size_t index = 0;
  std::erase_if(messages, [&](const Message& m) {
    const std::size_t at = index++;
    if (m.role != Role::Assistant || !types::is_empty_or_blank_content(m.content)) return false;
    core::log::event(Level::Debug, "Removing empty assistant message", {{"index", at}});
    ++removed;
    return true;
  });
  if (removed == 0) return;
  stats.empty_messages_removed += removed;
  core::log::event(Level::Debug, "Removed aborted assistant messages", {{"removed", removed}});
}

std::vector<Message> merge_same_role_runs(std::vector<Message> messages, RepairStats& stats) {
  std::vector<Message> out;
  out.reserve(messages.size());
  for (auto& m : messages) {
    if (!out.empty()) {
      Message& last = out.back();
      const bool separated =
          has_tool_call(last) || is_tool_result_only(m) || has_tool_call(m) || is_tool_result_only(last);
      if (last.role == m.role && !separated) {
        core::log::event(Level::Debug, "Merging consecutive same-role messages",
                         {{"target_idx", out.size() - 1},
                          {"role", types::display_name(m.role)},
                          {"last_chars", content_char_len(last.content)},
                          {"msg_chars", content_char_len(m.content)}});
        Blocks merged = content_to_blocks(std::move(last.content));
        Blocks more = content_to_blocks(std::move(m.content));
        std::move(more.begin(), more.end(), std::back_inserter(merged));
        last.content = MessageContent(std::move(merged));
        ++stats.messages_merged;
        continue;
      }
    }
    out.push_back(std::move(m));
  }
  if (out.size() != messages.size()) {
    core::log::event(Level::Debug, "Merged consecutive same-role messages",
                     {{"before", messages.size()}, {"after", out.size()}});
  }
  return out;
}

void coalesce_text_blocks(std::vector<Message>& messages) {
  std::uint64_t folded = 0;
  for (auto& m : messages) {
    auto* blocks = m.content.blocks();
    if (!blocks || blocks->size() < 2) continue;
    Blocks out;
    out.reserve(blocks->size());
    for (auto& b : *blocks) {
      auto* text = b.get_if<ContentBlock::Text>();
      auto* previous = out.empty() ? nullptr : out.back().get_if<ContentBlock::Text>();
      if (text && previous) {
        previous->text.append("\n\n").append(text->text);
        if (!previous->provider_metadata) previous->provider_metadata = std::move(text->provider_metadata);
        ++folded;
        continue;
      }
      out.push_back(std::move(b));
    }
    *blocks = std::move(out);
  }
  if (folded > 0) {
    core::log::event(Level::Debug, "Coalesced adjacent Text blocks within messages",
                     {{"text_blocks_coalesced", folded}});
  }
}

void log_summary(const RepairStats& s, std::size_t before, std::size_t after) {
  const bool fixed = s.orphaned_results_removed || s.empty_messages_removed || s.synthetic_results_inserted ||
                     s.duplicates_removed || s.misplaced_results_rescued || s.positional_synthetic_inserted;
  if (fixed) {
    core::log::event(Level::Warn, "Session repair applied fixes",
                     {{"orphaned", s.orphaned_results_removed},
                      {"empty", s.empty_messages_removed},
                      {"merged", s.messages_merged},
                      {"reordered", s.results_reordered},
                      {"synthetic", s.synthetic_results_inserted},
                      {"duplicates", s.duplicates_removed},
                      {"rescued", s.misplaced_results_rescued},
                      {"positional_synthetic", s.positional_synthetic_inserted},
                      {"messages_before", before},
                      {"messages_after", after}});
  } else if (s.messages_merged || s.results_reordered) {
    core::log::event(Level::Debug, "Session repair normalized history (no integrity issues)",
                     {{"merged", s.messages_merged},
                      {"reordered", s.results_reordered},
                      {"messages_before", before},
                      {"messages_after", after}});
  }
}

}  // namespace

bool RepairStats::any() const { return *this != RepairStats{}; }

std::unordered_set<std::string> collect_tool_use_ids(std::span<const Message> messages) {
  std::unordered_set<std::string> ids;
  for (const auto& m : messages) {
    if (const auto* blocks = m.content.blocks()) {
      for (const auto& b : *blocks) {
        if (const auto* use = as_tool_use(b)) ids.insert(use->id);
      }
    }
  }
  return ids;
}

Blocks content_to_blocks(MessageContent content) {
  if (auto* blocks = content.blocks()) return std::move(*blocks);
  Blocks out;
  out.emplace_back(ContentBlock::Text{std::move(*content.text()), std::nullopt});
  return out;
}

std::size_t content_char_len(const MessageContent& content) {
  if (const auto* text = content.text()) return core::char_count(*text);
  std::size_t n = 0;
  for (const auto& b : *content.blocks()) {
    if (const auto* t = b.get_if<ContentBlock::Text>()) n += core::char_count(t->text);
    if (b.get_if<ContentBlock::Image>() || b.get_if<ContentBlock::ImageFile>()) n += 8;
    if (as_tool_use(b)) n += 16;
    if (const auto* r = as_tool_result(b)) n += core::char_count(r->content);
    if (const auto* t = b.get_if<ContentBlock::Thinking>()) n += core::char_count(t->thinking);
  }
  return n;
}

bool is_tool_result_only(const Message& m) {
  const auto* blocks = m.content.blocks();
  return blocks && !blocks->empty() &&
         std::all_of(blocks->begin(), blocks->end(), [](const ContentBlock& b) { return as_tool_result(b); });
}

bool has_tool_call(const Message& m) {
  const auto* blocks = m.content.blocks();
  return blocks && std::any_of(blocks->begin(), blocks->end(), [](const ContentBlock& b) { return as_tool_use(b); });
}

RepairedHistory validate_and_repair_with_stats(std::span<const Message> messages) {
  RepairedHistory out;
  RepairStats& stats = out.stats;
  std::vector<Message> working;
  if (!has_tool_blocks(messages)) {
    working = without_blank_messages(messages, stats);
  } else {
    working = filter_orphans(messages, stats);
    rescue_misplaced_tool_results(working, stats);
    insert_positional_synthetic_results(working, stats);
    reorder_results(working, stats);
    insert_global_synthetic_results(working, stats);
    remove_duplicate_results(working, stats);
    remove_aborted_assistant_messages(working, stats);
  }
  const std::size_t before = working.size();
  out.messages = merge_same_role_runs(std::move(working), stats);
  coalesce_text_blocks(out.messages);
  log_summary(stats, before, out.messages.size());
  return out;
}

bool has_orphaned_tool_results(std::span<const Message> messages) {
  std::unordered_set<std::string> seen;
  for (const auto& m : messages) {
    const auto* blocks = m.content.blocks();
    if (!blocks) continue;
    for (const auto& b : *blocks) {
      if (const auto* use = as_tool_use(b)) seen.insert(use->id);
      if (const auto* result = as_tool_result(b); result && !seen.contains(result->tool_use_id)) return true;
    }
  }
  return false;
}

bool is_safe_boundary(std::span<const Message> messages, std::size_t index) {
  const Message& m = messages[index];
  if (m.role != Role::User || is_tool_result_only(m)) return false;
  return index == 0 || messages[index - 1].role != Role::Assistant || !has_tool_call(messages[index - 1]);
}

std::optional<std::size_t> find_safe_trim_point(std::span<const Message> messages, std::size_t target) {
  if (target >= messages.size()) return std::nullopt;
  for (std::size_t i = target; i + 1 < messages.size(); ++i) {
    if (is_safe_boundary(messages, i)) return i;
  }
  for (std::size_t i = target; i-- > 0;) {
    if (is_safe_boundary(messages, i)) return i;
  }
  return std::nullopt;
}

std::vector<Message> ensure_starts_with_user(std::vector<Message> messages) {
  for (;;) {
    const auto first_user =
        std::find_if(messages.begin(), messages.end(), [](const Message& m) { return m.role == Role::User; });
    if (first_user == messages.end() || first_user == messages.begin()) return messages;
    const auto dropped = static_cast<std::uint64_t>(first_user - messages.begin());
    messages.erase(messages.begin(), first_user);
    core::log::event(Level::Warn, "Dropping leading assistant turn(s) to ensure history starts with user",
                     {{"dropped", dropped}});
    const auto ids = collect_tool_use_ids(messages);
    for (auto& m : messages) drop_results_without_call(m, ids);
    drop_empty_messages(messages);
    if (messages.empty()) return messages;
  }
}

}  // namespace corvexa::runtime::context
