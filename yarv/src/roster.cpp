/*
 * Loads the roster JSON into a checked list of entries, records an agent in it and turns it back
 * into text. The roster is held twice: as the parsed document, which is what gets serialized, and
 * as the entries that passed the checks. load_roster fills both, record_agent changes both, and
 * serialize_roster reads the document alone. Elements skipped with a warning therefore stay in the
 * document and are written out again.
 */
#include "yarv/roster.hpp"

#include "yarv/file_io.hpp"
#include "yarv/json_text.hpp"
#include "yarv/timestamps.hpp"

#include <set>
#include <system_error>

namespace yarv {
namespace {

using nlohmann::ordered_json;

// Checks one element of "ids"; a warning instead of an entry when unusable.
// `where` names it and is only called for a warning: a roster of many
// entries would otherwise build a message per entry.
template <typename Where>
std::optional<RosterEntry> read_entry(const ordered_json& element, const Where& where,
                                      std::vector<std::string>& warnings) {
    if (!element.is_object()) {
        warnings.push_back(where() + ": not an object");
        return std::nullopt;
    }
    const auto id_member = element.find("id");
    if (id_member == element.end() || !id_member->is_string()) {
        warnings.push_back(where() + ": \"id\" is missing or not a string");
        return std::nullopt;
    }
    const auto& id_text = id_member->get_ref<const std::string&>();
    // Extends the position with the id text once there is one. It stays a lambda for the same
    // reason as `where`: the text is built when a warning needs it.
    const auto named = [&] { return where() + " (" + bounded_json(id_text) + ")"; };
    auto id = AgentId::parse(id_text);
    if (!id) {
        warnings.push_back(named() + ": invalid agent id: " + std::string(*agent_id_problem(id_text)));
        return std::nullopt;
    }
    const auto stamp_member = element.find("last_active");
    std::optional<std::chrono::sys_seconds> stamp;
    if (stamp_member != element.end() && stamp_member->is_string()) {
        stamp = parse_rfc3339_timestamp(stamp_member->get_ref<const std::string&>());
    }
    // Covers three cases at once: no member, a member that is not a string, and a string that does
    // not parse. Past this point stamp_member is known to be a string.
    if (!stamp) {
        warnings.push_back(named() + ": \"last_active\" is missing or not an RFC 3339 timestamp");
        return std::nullopt;
    }
    // Keeps the stamp both as a time and as the text found in the file, which may carry an offset
    // or a fraction that the parsed time has lost.
    return RosterEntry{std::move(*id), *stamp, stamp_member->get<std::string>()};
}

}  // namespace

std::filesystem::path roster_path(const std::filesystem::path& repo_dir) {
    return repo_dir / ".claude" / "LIVE_AGENT_IDS.json";
}

// Ends in one of two ways: load.roster is set, perhaps with warnings, or load.error is set and
// load.roster is not. A fault in a single element costs that element; a fault in the frame around
// the elements costs the whole roster.
RosterLoad load_roster(const std::filesystem::path& path) {
    RosterLoad load;
    const std::string name = path.string();
    std::optional<FileContent> file;
    try {
        file = read_regular_file(path, max_roster_bytes);
    } catch (const FileError& e) {
        load.error = "cannot read the roster " + name + ": " + e.reason();
        return load;
    }
    Roster roster;
    // A missing file is not an error. It gives a roster whose `present` was not set here, which
    // tells record_agent to build a new document.
    if (!file) {
        load.roster = std::move(roster);
        return load;
    }
    roster.present = true;
    roster.mode = file->mode;
    if (const auto problem = json_text_problem(file->bytes, max_roster_values)) {
        load.error = "the roster " + name + " is not usable JSON: " + *problem;
        return load;
    }
    auto document = parse_json_strictly(file->bytes);
    // The text is no longer needed once parsed, so it is not kept in memory beside the document
    // during the loop.
    file.reset();
    if (document.is_discarded()) {
        load.error = "the roster " + name + " is not valid JSON";
        return load;
    }
    if (!document.is_object()) {
        load.error = "the roster " + name + " is not a JSON object";
        return load;
    }
    const auto version = document.find("version");
    if (version == document.end()) {
        load.error = "the roster " + name + " has no \"version\"; only version 2 is understood";
        return load;
    }
    // The type test matters: the JSON library compares 2.0 equal to 2, so without it a
    // floating-point version would pass.
    if (!version->is_number_integer() || *version != 2) {
        load.error = "the roster " + name + " has version " + bounded_json(*version) +
                     "; only version 2 is understood";
        return load;
    }
    const auto ids = document.find("ids");
    if (ids == document.end() || !ids->is_array()) {
        load.error = "the roster " + name + " has no \"ids\" array";
        return load;
    }
    std::set<std::string, std::less<>> seen;
    for (std::size_t i = 0; i < ids->size(); ++i) {
        const auto where = [&] { return name + ": skipping ids[" + std::to_string(i) + "]"; };
        auto entry = read_entry((*ids)[i], where, load.warnings);
        if (!entry) {
            continue;
        }
        // The first usable element with an id wins. One skipped for a bad timestamp was not put in
        // `seen`, so a later good one still counts.
        if (!seen.insert(entry->id.str()).second) {
            load.warnings.push_back(where() + " (" + json_quote(entry->id.str()) + "): duplicate id");
            continue;
        }
        roster.entries.push_back(std::move(*entry));
    }
    // Moved last, because `version` and `ids` are iterators into the document.
    roster.document = std::move(document);
    load.roster = std::move(roster);
    return load;
}

void record_agent(Roster& roster, const AgentId& id, std::chrono::sys_seconds now) {
    if (!roster.present) {
        roster.document = ordered_json::object();
        roster.document["version"] = 2;
        roster.document["ids"] = ordered_json::array();
        roster.present = true;
    }
    const std::string stamp = format_utc_timestamp(now);
    // For a roster that was present, load_roster has already made sure that "ids" is an array.
    auto& ids = roster.document["ids"];
    bool refreshed = false;
    // An id listed already (its context may have been cleared) is refreshed, not repeated.
    for (auto& element : ids) {
        if (!element.is_object()) {
            continue;
        }
        const auto member = element.find("id");
        if (member != element.end() && member->is_string() && member->get_ref<const std::string&>() == id.str()) {
            element["last_active"] = stamp;
            refreshed = true;
            // Later repeats keep their old stamp. That does no harm, as load_roster takes the
            // first usable one, and this one now has a valid stamp.
            break;
        }
    }
    if (!refreshed) {
        ordered_json entry = ordered_json::object();
        entry["id"] = id.str();
        entry["last_active"] = stamp;
        ids.push_back(std::move(entry));
    }
    roster.document["last_used"] = id.str();

    // The entry moves to the end of the list even when its element kept its place in the document,
    // so the two orders can differ.
    std::erase_if(roster.entries, [&](const RosterEntry& e) { return e.id == id; });
    roster.entries.push_back(RosterEntry{id, now, stamp});
}

std::string serialize_roster(const Roster& roster) {
    return compact_json(roster.document);
}

}  // namespace yarv
