// The suite's opt-in variables (GOLDEN_LIVE_BLESS, GOLDEN_LIVE_KEEP,
// GOLDEN_LIVE_TIMEOUT and its default), judged once when the suite starts,
// and the list of blessed golden files printed after GoogleTest's summary.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "harness_args.hpp"

namespace golden_live {

struct SuiteOptions {
    bool bless = false;
    bool keep = false;
    std::optional<std::chrono::seconds> time_limit;  // nullopt: no limit
    // The variable the limit came from, for the message of a run it ended.
    std::string time_limit_source;
};

// The longest time limit taken, in seconds: longer ones overflow the clock
// arithmetic of a run.
inline constexpr long long kMaxTimeLimitSeconds = 999'999'999;

struct SuiteOptionsOrError {
    SuiteOptions options;
    std::string error;  // one line; non-empty when the run must be refused
};

// The variables by which CI services make themselves known; several set no
// CI. Each counts when set to anything but empty, "0" or "false" (in any
// case).
inline constexpr std::string_view kCiMarkers[] = {
    "CI",                       // most services
    "TF_BUILD",                 // Azure Pipelines
    "GITHUB_ACTIONS",           // GitHub Actions
    "GITLAB_CI",                // GitLab CI
    "BUILDKITE",                // Buildkite
    "CIRCLECI",                 // CircleCI
    "TRAVIS",                   // Travis CI
    "TEAMCITY_VERSION",         // TeamCity
    "JENKINS_URL",              // Jenkins
    "HUDSON_URL",               // Hudson, older Jenkins
    "CODEBUILD_BUILD_ID",       // AWS CodeBuild
    "bamboo_buildKey",          // Bamboo
    "APPVEYOR",                 // AppVeyor
    "BITBUCKET_BUILD_NUMBER",   // Bitbucket Pipelines
    "BITRISE_IO",               // Bitrise
    "CIRRUS_CI",                // Cirrus CI
    "DRONE",                    // Drone
    "SEMAPHORE",                // Semaphore
    "GO_PIPELINE_NAME",         // GoCD
    "CONTINUOUS_INTEGRATION",   // Travis CI and others, older
};

// The first marker of kCiMarkers that is set, as "NAME=value" (the value
// escaped and cut); nullopt when none is.
std::optional<std::string> ci_marker(const EnvLookup& env);

// BLESS and KEEP take "1" (on), "0" or empty (off); anything else is
// refused rather than silently off. Bless is refused under a CI marker: a
// blessing CI job would turn every regression green. TIMEOUT is a whole number of seconds from 1 to
// kMaxTimeLimitSeconds, or empty; when it is unset or empty,
// GOLDEN_LIVE_DEFAULT_TIMEOUT (the same form) gives the limit: CTest sets
// that one, below its own time-out, so that a maintainer's TIMEOUT wins.
SuiteOptionsOrError read_suite_options(const EnvLookup& env);

// The variables of this process, judged at the first call (which the entry
// makes before any case) and kept.
const SuiteOptionsOrError& process_suite_options();

// The options of this process; the defaults when its variables were
// refused (the entry ends the run then, before any case).
const SuiteOptions& suite_options() noexcept;

// The property under which a case records a golden file it rewrote. One per
// file, so a case that blesses two files keeps both.
std::string blessed_property(const std::string& path);

// Collects the blessed files of the whole run and lists them again after
// GoogleTest's summary, where they cannot scroll away.
std::unique_ptr<testing::TestEventListener> blessed_files_listener();

// The suite's own part of --help.
std::string suite_help(const std::string& default_tool);

}  // namespace golden_live
