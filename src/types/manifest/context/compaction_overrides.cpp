#include "types/manifest/context/compaction_overrides.h"

namespace corvexa::types {

bool CompactionOverrides::is_empty() const {
  return !threshold_messages && !keep_recent && !max_summary_tokens && !token_threshold_ratio && !max_chunk_chars &&
         !max_retries && !aggregate_developer_loops && !max_loop_steps_before_aggregate &&
         !strip_reasoning_after_turns;
}

}  // namespace corvexa::types
