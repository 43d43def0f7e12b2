/*
 * Turns Snapshot pictures into the JSON messages of the stream and the per-node answer. full()
 * renders every node whole through wholeNode, and delta() compares each node with the same ID in
 * an older picture. A node that is new or has changed type is rendered whole, while changedValues
 * lists only the rows that changed, and IDs missing from this picture go in "removed". inUnit
 * converts raw integers with the row's DataUnit, trying arithmetic before falling back to parsing
 * the unit's formatted text.
 */
#include "Snapshot.h"

#include <cstring>
#include <string>

namespace {

using nlohmann::json;

// Both lists hold the rows of one device in the same order; before empty:
// every row. The node's "values" and "inUnit" of what changed; empty when
// nothing did.
json changedValues(const std::vector<Snapshot::Value>& now, const std::vector<Snapshot::Value>& before) {
    // Both objects are keyed by row name and filled together, so "inUnit" always holds exactly the
    // rows of "values".
    json values = json::object(), inUnit = json::object();
    for (size_t i = 0; i < now.size(); ++i) {
        // A row counts as changed when it has no counterpart at the same index, when the row
        // pointer differs (a different layout) or when any element differs. Example: 4 rows now
        // against 3 before puts row 3 in, whatever its values.
        if (i >= before.size() || before[i].row != now[i].row || before[i].values != now[i].values) {
            values[now[i].row->name] = now[i].values;
            inUnit[now[i].row->name] = Snapshot::inUnit(*now[i].row, now[i].values);
        }
    }
    // An empty object means nothing changed, which delta() tests with empty().
    if (values.empty()) return json::object();
    return json{{"values", std::move(values)}, {"inUnit", std::move(inUnit)}};
}

json wholeNode(const Snapshot::Node& node) {
    json out = changedValues(node.data, {});
    // A node with no readable rows would otherwise give an empty object; this keeps "values" and
    // "inUnit" present in every whole node.
    if (out.empty()) out = json{{"values", json::object()}, {"inUnit", json::object()}};
    json units = json::object();
    for (const Snapshot::Value& v : node.data) units[v.row->name] = DataUnit(v.row->unit).symbol();
    out["type"] = node.type;
    out["typeName"] = DataNames::typeName(node.type);
    out["units"] = std::move(units);
    return out;
}

json linkJson(const std::vector<Snapshot::Value>& link) {
    json out = json::object();
    for (const Snapshot::Value& v : link) {
        // Each statistic has only element 0 rendered, and a statistic that could not be read (no
        // elements) is left out.
        if (!v.values.empty()) out[v.row->name] = v.values[0];
    }
    return out;
}

// Element 0 of the row of that name; false when the node has none.
bool firstValue(const Snapshot::Node& node, const char* name, int& out) {
    for (const Snapshot::Value& v : node.data) {
        if (std::strcmp(v.row->name, name) == 0 && !v.values.empty()) {
            out = v.values[0];
            return true;
        }
    }
    return false;
}

}  // namespace

json Snapshot::nodeAnswer(const Node& node) {
    int alive = 0, age = 0;
    // Both are read as element 0 of the rows named ALIVE and UPDATE_TIME; if either is missing,
    // the answer is null.
    if (!firstValue(node, "ALIVE", alive) || !firstValue(node, "UPDATE_TIME", age)) return nullptr;
    json data = json::array();
    for (const Value& v : node.data) {
        data.push_back(json{{"id", v.row->id},
                            {"name", v.row->name},
                            {"unit", v.row->unit},
                            {"text", v.row->text},
                            {"settable", v.row->settable},
                            {"values", v.values},
                            {"inUnit", inUnit(*v.row, v.values)},
                            {"symbol", DataUnit(v.row->unit).symbol()}});
    }
    return json{{"id", node.id}, {"type", node.type}, {"typeName", DataNames::typeName(node.type)},
                {"alive", alive}, {"age", age}, {"data", std::move(data)}};
}

json Snapshot::inUnit(const DataUnit& unit, int raw) {
    // Scale 1 returns the raw integer unchanged, so it stays a JSON integer.
    if (unit.scale() == 1.0) return raw;
    double step = 1;
    // step becomes 10^decimals; with 3 decimals it is 1000, so a scale of 0.001 matches 1/step and
    // raw 12 gives 12 / 1000.0 = 0.012.
    for (int i = 0; i < unit.decimals(); ++i) step *= 10;
    if (unit.scale() == 1 / step) return static_cast<double>(raw) / step;
    // Any other scale is rendered as DataUnit's text and parsed back, so the number matches what
    // the unit displays.
    return std::stod(unit.format(raw));
}

json Snapshot::inUnit(const DataNames::Row& row, const std::vector<int>& raws) {
    const DataUnit unit(row.unit);
    json out = json::array();
    for (int raw : raws) out.push_back(inUnit(unit, raw));
    return out;
}

json Snapshot::full() const {
    json out{{"kind", "snapshot"}, {"nodes", json::object()}, {"link", linkJson(link)}};
    // JSON object keys are strings, so node IDs become decimal text, such as 5 becoming "5".
    for (const auto& entry : nodes) out["nodes"][std::to_string(entry.first)] = wholeNode(entry.second);
    return out;
}

json Snapshot::delta(const Snapshot& older) const {
    json changedNodes = json::object();
    for (const auto& entry : nodes) {
        const Node& node = entry.second;
        const auto before = older.nodes.find(entry.first);
        // A node absent from older, or one whose type changed, is sent whole because its rows and
        // units may differ.
        if (before == older.nodes.end() || before->second.type != node.type) {
            changedNodes[std::to_string(node.id)] = wholeNode(node);
            continue;
        }
        json values = changedValues(node.data, before->second.data);
        if (!values.empty()) changedNodes[std::to_string(node.id)] = std::move(values);
    }
    json removed = json::array();
    for (const auto& entry : older.nodes) {
        // Removed IDs are listed as numbers, unlike the string keys of "nodes".
        if (nodes.count(entry.first) == 0) removed.push_back(entry.first);
    }
    json changedLink = json::object();
    for (size_t i = 0; i < link.size(); ++i) {
        // Link rows are compared by index and values only; a row that has lost all its elements is
        // not reported.
        const bool moved = i >= older.link.size() || older.link[i].values != link[i].values;
        if (moved && !link[i].values.empty()) changedLink[link[i].row->name] = link[i].values[0];
    }
    // Returning null rather than an empty delta lets the caller send nothing.
    if (changedNodes.empty() && removed.empty() && changedLink.empty()) return nullptr;
    json out{{"kind", "delta"}, {"nodes", std::move(changedNodes)}};
    if (!removed.empty()) out["removed"] = std::move(removed);
    if (!changedLink.empty()) out["link"] = std::move(changedLink);
    return out;
}
