/*
 * Holds the help texts of the program, one constant for the top level, one for the live group and
 * one for each live command listed there except help. The texts are written by hand, so a change
 * in a command's arguments or behaviour has to be repeated here. They are views of string
 * literals, which last as long as the program, and each ends with a line break.
 */
#include "yarv/usage_texts.hpp"

namespace yarv::usage {

// The closing sentence restates the rule of locate_state_home, including that an empty QIV_HOME
// counts as unset. The two must change together.
const std::string_view top_help =
    "Work with live agents: their sessions, stored contexts and the repository roster\n"
    "\n"
    "Usage: yarv <COMMAND>\n"
    "\n"
    "Commands:\n"
    "  live  Live agents\n"
    "\n"
    "Options:\n"
    "  -h, --help     Print help\n"
    "  -V, --version  Print version\n"
    "\n"
    "State is kept in $QIV_HOME, or in $HOME/.qiv when QIV_HOME is unset or empty.\n";

// Each command's summary here is worded apart from the first line of its own help text, so a
// change of meaning touches both places.
const std::string_view live_help =
    "Live agents\n"
    "\n"
    "Usage: yarv live <COMMAND>\n"
    "\n"
    "Commands:\n"
    "  list             List online agents (--all: offline ones too)\n"
    "  list-psyches     List agents that have a stored context\n"
    "  pulse-wait       Wait one pulse period (60 seconds at least)\n"
    "  psyche-download  Print an agent's stored context\n"
    "  clear-psyche     Remove an agent's stored context\n"
    "  fork             Copy an agent's context to a new id and add that id to the roster\n"
    "  pick-spec        Print, as JSON, which agent a new conversation should use\n"
    "  help             Print this message or the help of the given command\n"
    "\n"
    "Options:\n"
    "  -h, --help  Print help\n";

// The path named here is the one roster_path builds, taken relative to the current directory.
const std::string_view list_help =
    "List online agents, one per line: id, state, start time and pid, sorted by id\n"
    "\n"
    "Usage: yarv live list [--all]\n"
    "\n"
    "Options:\n"
    "      --all   Also list offline agents known from session folders and from\n"
    "              .claude/LIVE_AGENT_IDS.json in the current directory\n"
    "  -h, --help  Print help\n";

// "Sorted" and "one id per line" are also what the command-line tests expect, down to the byte.
const std::string_view list_psyches_help =
    "List the agents that have a stored context, one id per line, sorted\n"
    "\n"
    "Usage: yarv live list-psyches\n"
    "\n"
    "Options:\n"
    "  -h, --help  Print help\n";

// The minimum of 60 is repeated in live_help and in the error message that the tests compare.
const std::string_view pulse_wait_help =
    "Wait one pulse period, then exit\n"
    "\n"
    "Usage: yarv live pulse-wait <SECONDS>\n"
    "\n"
    "Arguments:\n"
    "  <SECONDS>  Length of the period in whole seconds; 60 at least\n"
    "\n"
    "Options:\n"
    "  -h, --help  Print help\n";

// The last line describes output that scripts can rely on: the tests compare the NO-CONTEXT line
// exactly, together with exit code 1.
const std::string_view psyche_download_help =
    "Print an agent's stored context to stdout, byte for byte\n"
    "\n"
    "Usage: yarv live psyche-download <ID>\n"
    "\n"
    "Arguments:\n"
    "  <ID>  The agent id\n"
    "\n"
    "Options:\n"
    "  -h, --help  Print help\n"
    "\n"
    "Exits 1 with NO-CONTEXT:<ID> on stderr when nothing is stored.\n";

// The remark in brackets matches clear_context, which reports nothing_stored as a result and does
// not throw.
const std::string_view clear_psyche_help =
    "Remove an agent's stored context (nothing stored is not an error)\n"
    "\n"
    "Usage: yarv live clear-psyche <ID>\n"
    "\n"
    "Arguments:\n"
    "  <ID>  The agent id\n"
    "\n"
    "Options:\n"
    "  -h, --help  Print help\n";

// Two promises here rest on other code: record_agent starts a version 2 document when there was no
// roster, and store_new_context forbids replacing a file, so a <NEW> that already has a context is
// not overwritten.
const std::string_view fork_help =
    "Copy the stored context of <SRC> to the new agent <NEW> and add <NEW> to\n"
    ".claude/LIVE_AGENT_IDS.json in the current directory (created when missing)\n"
    "\n"
    "Usage: yarv live fork <SRC> <NEW>\n"
    "\n"
    "Arguments:\n"
    "  <SRC>  The agent whose context is copied\n"
    "  <NEW>  The new agent id; must not have a stored context yet\n"
    "\n"
    "Options:\n"
    "  -h, --help  Print help\n";

// The kinds are told apart by how many agents are known and how many of them are online. One
// offline agent alone gives auto; add an online one and it becomes pick, since there is then a
// choice between using and forking.
const std::string_view pick_spec_help =
    "Print one JSON document telling which agent a new conversation should use,\n"
    "decided from .claude/LIVE_AGENT_IDS.json in the current directory and the\n"
    "live sessions\n"
    "\n"
    "Usage: yarv live pick-spec [--resolve <ID>]\n"
    "\n"
    "Options:\n"
    "      --resolve <ID>  Report the state of one agent instead\n"
    "  -h, --help          Print help\n"
    "\n"
    "Kinds:\n"
    "  prompt-new  No known agents: starter roles to create one from\n"
    "  all-live    Every known agent is online: \"Fork <id>\" options\n"
    "  auto        Exactly one agent, offline: use it\n"
    "  pick        Otherwise: the offline agents, most recently active first, then\n"
    "              one \"Fork <id>\" option for each online agent (online agents\n"
    "              are busy elsewhere, so they can only be forked)\n"
    "  resolve     With --resolve: the agent's state and last activity, or an error\n";

}  // namespace yarv::usage
