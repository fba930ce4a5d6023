// The keys of world.json as world_keys.h lists them, which the loader accepts,
// against docs/world.schema.json and the key table of world.json(5).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "world/world_keys.h"

namespace {

using nlohmann::json;
using KeySet = std::set<std::string>;

// A file that cannot be opened fails the test but still returns, with an empty string; for the
// schema that empty text then makes json::parse throw.
std::string source_file(const std::string& name) {
    std::ifstream in(std::string(NW_SOURCE_DIR) + "/" + name);
    EXPECT_TRUE(in) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

KeySet key_set(nwworld::WorldKeys keys) { return KeySet(keys.begin(), keys.end()); }

// "servers[].queues[]" gives {"servers[]", "queues[]"}: the marks of array items stay on, for the
// callers to strip. An empty place gives no segments at all, because getline fails at once on an
// empty stream.
std::vector<std::string> segments(const std::string& place) {
    std::vector<std::string> out;
    std::istringstream in(place);
    for (std::string s; std::getline(in, s, '.');) out.push_back(s);
    return out;
}

// The schema of an object reached through references, items and
// alternatives; nullptr when `node` describes no object.
const json* find_object_schema(const json& schema, const json& node) {
    if (node.contains("properties")) return &node;
    if (node.contains("$ref")) {
        const std::string ref = node["$ref"];  // "#/definitions/NAME"
        // A JSON pointer begins at the slash, so the '#' is cut off: "#/definitions/NAME" is
        // looked up as "/definitions/NAME". The search then goes on from there, as that node may
        // itself be a reference or an array.
        return find_object_schema(schema, schema.at(json::json_pointer(ref.substr(1))));
    }
    if (node.contains("items")) return find_object_schema(schema, node["items"]);
    // Of several alternatives the first that leads to an object wins; one that is a plain number,
    // say, gives nullptr and is passed over. Keys of later object alternatives are not seen, so
    // the faults, which have many forms, are compared separately.
    if (node.contains("oneOf"))
        for (const json& branch : node["oneOf"])
            if (const json* found = find_object_schema(schema, branch)) return found;
    return nullptr;
}

// For callers that cannot go on without an object: a node that leads to none throws with its own
// text instead of handing on a null pointer.
const json& object_schema(const json& schema, const json& node) {
    const json* found = find_object_schema(schema, node);
    if (!found) throw std::runtime_error("no object schema in " + node.dump());
    return *found;
}

// For "servers[].queues[]" the walk takes the property servers, goes through its items to the
// object of one server, then does the same with queues. An empty place leaves the node at the
// root, whose keys are the top-level ones. A segment the schema lacks makes at() throw.
KeySet schema_keys(const json& schema, const std::string& place) {
    const json* node = &schema;
    for (std::string segment : segments(place)) {
        if (segment.ends_with("[]")) segment.resize(segment.size() - 2);
        node = &object_schema(schema, node->at("properties").at(segment));
    }
    KeySet keys;
    for (const auto& [key, value] : node->at("properties").items()) keys.insert(key);
    return keys;
}

// The man page's entries: ".SS section" headings, each key an ".TP" entry
// whose next line is ".BR key ..." (or ".B {...}" for a fault).
struct ManEntry {
    std::string section, head, text;
};

std::vector<ManEntry> man_entries(const std::string& page) {
    std::vector<ManEntry> entries;
    std::istringstream in(page);
    std::string section, line;
    bool head_next = false;
    while (std::getline(in, line)) {
        if (line.starts_with(".SS ") || line.starts_with(".SH ")) {
            section = line.substr(4);
            head_next = false;
        } else if (line == ".TP") {
            head_next = true;
        } else if (head_next) {
            entries.push_back({section, line, ""});
            head_next = false;
        } else if (!entries.empty() && entries.back().section == section) {
            entries.back().text += line + "\n";
        }
    }
    return entries;
}

// The last segment alone selects the section, so "servers[].queues[]" looks for one headed
// "queues[]"; the empty place stands under "Top level". When nothing matches, the set comes back
// empty and the caller's comparison fails.
KeySet man_keys(const std::vector<ManEntry>& entries, const std::string& place) {
    const std::vector<std::string> parts = segments(place.empty() ? "Top level" : place);
    KeySet keys;
    const std::string& last = parts.back();
    bool has_section = false;
    for (const auto& e : entries) has_section = has_section || e.section == last;
    if (has_section) {
        // A key table: ".BR key " (type)"" or ".B key".
        const std::regex head(R"(^\.BR? ([a-z_]+)\b.*)");
        std::smatch m;
        for (const auto& e : entries)
            if (e.section == last && std::regex_match(e.head, m, head)) keys.insert(m[1]);
        return keys;
    }
    // An object described in its parent's entry: its keys set in bold on lines
    // of their own, or quoted before a colon.
    EXPECT_GE(parts.size(), 2u) << place;
    std::string entry_key = last.ends_with("[]") ? last.substr(0, last.size() - 2) : last;
    const std::regex bold(R"(^\.B ([a-z_]+)$)"), quoted(R"(\\\(dq([a-z_]+)\\\(dq "?:)");
    for (const auto& e : entries) {
        // For a place ending in "jobs[].in_service" this looks in section "jobs[]" for the entry
        // headed ".BR in_service ". The space after the key keeps a longer key with the same
        // beginning from matching.
        if (e.section != parts[parts.size() - 2] || !e.head.starts_with(".BR " + entry_key + " "))
            continue;
        std::istringstream lines(e.text);
        std::smatch m;
        for (std::string line; std::getline(lines, line);) {
            if (std::regex_match(line, m, bold)) keys.insert(m[1]);
            for (std::sregex_iterator i(line.begin(), line.end(), quoted), end; i != end; ++i)
                keys.insert((*i)[1]);
        }
    }
    return keys;
}

// Each fault form's keys, from the quoted keys of an entry's head.
std::set<KeySet> man_fault_forms(const std::vector<ManEntry>& entries) {
    // A set of key sets, so the order of the forms does not count and forms with equal keys fall
    // together, here as in code_fault_forms.
    std::set<KeySet> forms;
    const std::regex quoted(R"(\\\(dq([a-z_]+)\\\(dq:)");
    for (const auto& e : entries) {
        if (e.section != "faults[]") continue;
        KeySet keys;
        for (std::sregex_iterator i(e.head.begin(), e.head.end(), quoted), end; i != end; ++i)
            keys.insert((*i)[1]);
        forms.insert(keys);
    }
    return forms;
}

std::set<KeySet> code_fault_forms() {
    std::set<KeySet> forms;
    for (const nwworld::FaultForm& form : nwworld::kFaultForms) forms.insert(key_set(form.keys));
    return forms;
}

// Both sides are compared as text, so a failure prints the keys themselves, such as "{ after dos
// }", in sorted order.
std::string shown(const KeySet& keys) {
    std::string out = "{";
    for (const auto& k : keys) out += " " + k;
    return out + " }";
}

std::string shown(const std::set<KeySet>& forms) {
    std::string out;
    for (const auto& f : forms) out += shown(f) + "\n";
    return out;
}

TEST(WorldKeys, TheSchemaNamesTheKeysTheLoaderAccepts) {
    const json schema = json::parse(source_file("docs/world.schema.json"));
    for (const auto& object : nwworld::kWorldObjects)
        EXPECT_EQ(shown(schema_keys(schema, object.place)), shown(key_set(object.keys)))
            << "docs/world.schema.json at '" << object.place << "'";
    std::set<KeySet> forms;
    const json& items = schema["properties"]["faults"]["items"];
    // Both branches yield a reference into the parsed schema, so no copy is made and schema must
    // outlive fault_node.
    const json& fault_node =
        items.contains("$ref")
            ? schema.at(json::json_pointer(items["$ref"].get<std::string>().substr(1)))
            : items;
    for (const json& branch : fault_node.at("oneOf")) {
        KeySet keys;
        for (const auto& [key, value] : branch.at("properties").items()) keys.insert(key);
        forms.insert(keys);
    }
    EXPECT_EQ(shown(forms), shown(code_fault_forms())) << "docs/world.schema.json's faults";
}

TEST(WorldKeys, TheManPageDescribesTheKeysTheLoaderAccepts) {
    const auto entries = man_entries(source_file("docs/man/world.json.5"));
    for (const auto& object : nwworld::kWorldObjects)
        EXPECT_EQ(shown(man_keys(entries, object.place)), shown(key_set(object.keys)))
            << "world.json(5) at '" << object.place << "'";
    EXPECT_EQ(shown(man_fault_forms(entries)), shown(code_fault_forms()))
        << "world.json(5)'s faults";
}

}  // namespace
