// Help and usage texts printed by the command line.
#pragma once

#include <string_view>

namespace yarv::usage {

// Ends in a newline because it is printed as it stands, unlike the usage lines below.
inline constexpr std::string_view version = "yarv 0.1.0\n";

// usage_error puts "Usage: " before such a line and the line breaks after it, so none of them
// carries its own.
inline constexpr std::string_view top_line = "yarv <COMMAND>";
inline constexpr std::string_view live_line = "yarv live <COMMAND>";
inline constexpr std::string_view list_line = "yarv live list [--all]";
inline constexpr std::string_view list_psyches_line = "yarv live list-psyches";
inline constexpr std::string_view pulse_wait_line = "yarv live pulse-wait <SECONDS>";
inline constexpr std::string_view psyche_download_line = "yarv live psyche-download <ID>";
inline constexpr std::string_view clear_psyche_line = "yarv live clear-psyche <ID>";
inline constexpr std::string_view fork_line = "yarv live fork <SRC> <NEW>";
// Option and operand spellings here are repeated by hand in the live_commands table, so a change
// to one needs the same change in the other.
inline constexpr std::string_view pick_spec_line = "yarv live pick-spec [--resolve <ID>]";

// Printed unchanged on a help request; nothing adds a final newline.
extern const std::string_view top_help;
extern const std::string_view live_help;
extern const std::string_view list_help;
extern const std::string_view list_psyches_help;
extern const std::string_view pulse_wait_help;
extern const std::string_view psyche_download_help;
extern const std::string_view clear_psyche_help;
extern const std::string_view fork_help;
extern const std::string_view pick_spec_help;

}  // namespace yarv::usage
