// The self-tests' own list of the suite's cases: the oracle the suite's
// registry is checked against. Written out here, never taken from the
// registry, so a case dropped or renamed there fails a self-test.
#pragma once

#include <array>
#include <string_view>

namespace golden_self {

// In the order the suite registers them (byte order of names).
inline constexpr auto kCaseNames = std::to_array<std::string_view>({
    "fork_invalid_src_id_rejected",
    "fork_no_context_exits_1",
    "golden_clear_psyche_none",
    "golden_list_empty",
    "golden_list_psyches_empty",
    "golden_psyche_download_exists",
    "golden_psyche_download_none",
    "golden_pulse_wait_too_short",
    "golden_unknown_cmd",
    "pick_spec_all_online_agents_emits_all_live",
    "pick_spec_one_offline_agent_emits_auto",
    "pick_spec_resolve_invalid_id_returns_error",
    "pick_spec_three_offline_agents_emits_pick_sorted_by_recency",
    "pick_spec_zero_agents_emits_prompt_new",
});

}  // namespace golden_self
