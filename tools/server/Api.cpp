/*
 * Turns each parsed HTTP request into a response. handle() cuts the target into path segments and
 * sends anything outside /api to the static files. For /api it runs the Host and Origin guards,
 * strips a /links/{name} prefix, validates the route and its numbers, then the method, then the
 * token, and only then looks up the hub and passes the request to one handler per resource.
 * Handlers read the hub's Vehicle, History or node picture and build JSON that reply() wraps, and
 * every refusal goes through error(). admitStream() repeats the path, token, host, origin and hub
 * checks in its own order for WebSocket upgrades and adds the hz query; the Api keeps only
 * references to the fleet and files and its own copy of the options.
 */
#include "Api.h"

#include <cctype>
#include <cstdint>
#include <set>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <nlohmann/json.hpp>

#include "DataUnit.h"
#include "Fleet.h"
#include "Hub.h"
#include "OpenLinks.h"
#include "StaticFiles.h"
#include "Vehicle.h"

namespace http = boost::beast::http;
using nlohmann::json;

namespace {

// Targets longer than this are refused with 414 before any parsing, which also bounds every
// segment and query handled below.
const size_t maxTarget = 256;

// Path segments after the leading '/'; empty segments are kept, so "//" or a
// trailing '/' never matches a route.
std::vector<std::string> segmentsOf(const std::string& path) {
    std::vector<std::string> out;
    size_t start = 1;
    // Starting after the leading '/', each '/' ends one segment, and the loop runs while start <=
    // size so a trailing '/' still pushes an empty last segment: "/api/nodes/" gives
    // {"api","nodes",""} and "/" gives {""}, so the result is never empty.
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// One to maxDigits (at most 9) decimal digits, nothing else, within [low, high].
bool number(const std::string& text, size_t maxDigits, int low, int high, int& out) {
    // A maxDigits of at most 9 keeps v within int. Leading zeros are accepted, so "007" with a
    // range of 1 to 255 yields 7.
    if (text.empty() || text.size() > maxDigits) return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < low || v > high) return false;
    // out is written only on success, so a caller's default, such as dataID's -1, survives a
    // failed parse.
    out = v;
    return true;
}

// What may be a data ID's name: letters, digits and '_', a letter first. It
// is then looked up exactly, so "gps_mode" or "GPS_MO" name nothing.
bool nameLike(const std::string& text) {
    // The first character must be a letter and the length is capped at 64. Each char is cast to
    // unsigned char before isalpha and isalnum, so bytes above 127 never reach them as negative
    // values.
    if (text.empty() || text.size() > 64 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    }
    return true;
}

json rowJson(const DataNames::Row& row) {
    // The unit code is turned into its symbol, scale and decimals here, so each row in the names
    // list carries both its raw unit code and how to show it.
    const DataUnit unit(row.unit);
    return json{{"id", row.id},         {"name", row.name},         {"readable", row.readable},
                {"settable", row.settable}, {"unit", row.unit},     {"symbol", unit.symbol()},
                {"scale", unit.scale()},  {"decimals", unit.decimals()}, {"text", row.text}};
}

json rowsJson(const std::vector<const DataNames::Row*>& rows) {
    json out = json::array();
    for (const DataNames::Row* row : rows) out.push_back(rowJson(*row));
    return out;
}

// The subprotocols a WebSocket handshake offers, in its order.
std::vector<std::string> offeredProtocols(const Api::Request& request) {
    // A missing header reads as empty and gives no items. Otherwise the value is split at commas
    // and each item is trimmed of spaces: "orq, bearer.abc" gives {"orq","bearer.abc"}, and empty
    // items such as those from ",," are dropped.
    const std::string list(request[http::field::sec_websocket_protocol]);
    std::vector<std::string> out;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(start, end - start);
        item.erase(0, item.find_first_not_of(' '));
        item.erase(item.find_last_not_of(' ') + 1);
        if (!item.empty()) out.push_back(item);
        start = end + 1;
    }
    return out;
}

// A port as a browser writes it: 1 to 65535, decimal, no sign, no leading zero.
bool portNumber(const std::string& text) {
    int port = 0;
    // The first-character check refuses a leading zero that number() would accept: "0080" fails
    // here even though it parses to 80.
    return !text.empty() && text[0] != '0' && number(text, 5, 1, 65535, port);
}

// "localhost" (in any case), an IPv4 address of 127.0.0.0/8 or "[::1]",
// optionally followed by ":" and a port. The address must read back exactly
// as written, so that no spelling a lenient parser would take for a loopback
// address (127.1, 0127.0.0.1, 127.0.0.1.) passes, and nothing may follow
// the host but the port: a name such as 127.0.0.1.nip.io, which any site can
// point at this host, is refused.
bool loopbackAuthority(const std::string& authority) {
    // For a bracketed host, hostEnd is one past ']'; with no ']', npos + 1 wraps to 0 and the next
    // line refuses it. Otherwise the host ends at the first ':', or at npos when there is none,
    // and substr then takes the whole authority.
    const size_t hostEnd = authority.compare(0, 1, "[") == 0 ? authority.find(']') + 1 : authority.find(':');
    if (hostEnd == 0) return false;   // no host, or '[' without ']'
    const std::string host = authority.substr(0, hostEnd);
    // Whatever follows the host must be ':' and a valid port, so "localhost:" with an empty port
    // and "[::1]x" are both refused.
    if (hostEnd < authority.size() && (authority[hostEnd] != ':' || !portNumber(authority.substr(hostEnd + 1)))) {
        return false;
    }
    if (host == "[::1]" || boost::iequals(host, "localhost")) return true;
    boost::system::error_code ec;
    const boost::asio::ip::address_v4 address = boost::asio::ip::make_address_v4(host, ec);
    // Only the canonical dotted form survives the comparison with to_string: any other spelling
    // the parser accepts prints differently and is refused.
    return !ec && address.is_loopback() && address.to_string() == host;
}

}  // namespace

Api::Api(const Fleet& served, const StaticFiles& f, const Options& o) : fleet(served), files(f), options(o) {}

bool Api::sameToken(const std::string& given, const std::string& expected) {
    // diff starts at 1 when the lengths differ, and the loop always covers the expected length,
    // reading 0 past the end of a shorter given string. With expected "abc" and given "ab", the
    // length alone leaves diff nonzero. OR-ing the XORs with no early return keeps the time
    // independent of where the first difference lies.
    unsigned char diff = given.size() != expected.size();
    for (size_t i = 0; i < expected.size(); ++i) {
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        diff |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(expected[i]));
    }
    return diff == 0;
}

std::string Api::tokenProtocol(const Request& request) const {
    const std::string prefix = "bearer.";
    for (const std::string& offered : offeredProtocols(request)) {
        // Only items starting with "bearer." are compared. The first whose remainder matches the
        // token is returned whole, prefix included, so it can be echoed in the handshake.
        if (offered.compare(0, prefix.size(), prefix) == 0 && sameToken(offered.substr(prefix.size()), options.token)) {
            return offered;
        }
    }
    return std::string();
}

bool Api::authorised(const Request& request, bool upgrade) const {
    // With no token configured, every request is authorised, both here and for the stream.
    if (options.token.empty()) return true;
    const auto header = request.find(http::field::authorization);
    // When an Authorization header is present, it alone decides: a wrong header is refused even if
    // a subprotocol also carries the token. The "Bearer " scheme is matched case-sensitively, with
    // exactly one space.
    if (header != request.end()) {
        const std::string value(header->value());
        const std::string scheme = "Bearer ";
        return value.compare(0, scheme.size(), scheme) == 0 && sameToken(value.substr(scheme.size()), options.token);
    }
    // A browser's WebSocket offers the token as a subprotocol: it cannot set
    // headers there. Anything else can, so nothing else may use this way.
    return upgrade && !tokenProtocol(request).empty();
}

std::string Api::streamProtocol(const Request& request) const {
    for (const std::string& offered : offeredProtocols(request)) {
        // An offered "orq" wins over the token subprotocol, whatever the order of the offer.
        if (offered == "orq") return offered;
    }
    // Without a configured token, no "bearer." item is accepted, so a stream offering only that
    // gets no subprotocol back.
    return options.token.empty() ? std::string() : tokenProtocol(request);
}

bool Api::hostAllowed(const Request& request) const {
    // The Host check applies only with open reads; with them off, any Host passes here. When it
    // applies, exactly one Host field must be present.
    return !options.openReads ||
           (request.count(http::field::host) == 1 && loopbackAuthority(std::string(request[http::field::host])));
}

bool Api::originAllowed(const Request& request) {
    const size_t origins = request.count(http::field::origin);
    return origins == 0 || (origins == 1 && request.count(http::field::host) == 1 &&
                            boost::iequals(request[http::field::origin], "http://" + std::string(request[http::field::host])));
}

bool Api::plainFraming(const Request& request) {
    const size_t codings = request.count(http::field::transfer_encoding);
    if (codings == 0) return true;
    // A Transfer-Encoding alongside a Content-Length, or more than one Transfer-Encoding field, is
    // refused outright.
    if (codings > 1 || request.count(http::field::content_length) != 0) return false;
    // Only the single coding "chunked" is accepted, after trimming surrounding whitespace: "
    // Chunked " passes and "gzip, chunked" fails.
    return boost::iequals(boost::algorithm::trim_copy(std::string(request[http::field::transfer_encoding])), "chunked");
}

Api::Response Api::reply(const Request& request, http::status status, const std::string& body) const {
    // Every JSON answer carries no-store and follows the request's HTTP version and keep-alive
    // choice; prepare_payload sets Content-Length from the body.
    Response r{status, request.version()};
    r.set(http::field::content_type, "application/json");
    r.set(http::field::cache_control, "no-store");
    r.keep_alive(request.keep_alive());
    r.body() = body;
    r.prepare_payload();
    return r;
}

Api::Response Api::error(const Request& request, http::status status, const std::string& text) {
    Response r{status, request.version()};
    r.set(http::field::content_type, "application/json");
    r.set(http::field::cache_control, "no-store");
    // Only a 401 gets the WWW-Authenticate challenge naming the Bearer scheme.
    if (status == http::status::unauthorized) r.set(http::field::www_authenticate, "Bearer");
    r.keep_alive(request.keep_alive());
    r.body() = json{{"error", text}}.dump();
    r.prepare_payload();
    return r;
}

Api::Response Api::handle(const Request& request) const {
    const std::string target(request.target());
    if (target.size() > maxTarget) return error(request, http::status::uri_too_long, "request target too long");
    if (target.empty() || target[0] != '/') return error(request, http::status::bad_request, "bad request target");
    // The query is cut off here and handle() ignores it; only admitStream reads hz from a query.
    const std::string path = target.substr(0, target.find('?'));
    const bool get = request.method() == http::verb::get;
    // segmentsOf never returns an empty vector, so reading seg[0] below needs no size check.
    std::vector<std::string> seg = segmentsOf(path);

    if (seg[0] != "api") {
        // Anything outside /api is a dashboard file, served without the Host, Origin or token
        // checks; only GET is allowed there.
        if (!get) return error(request, http::status::method_not_allowed, "method not allowed");
        return file(request, path);
    }

    // Guards against pages of other sites that the user's browser runs: a
    // name that resolves to this host (DNS rebinding) or a request sent from
    // another origin.
    if (!hostAllowed(request)) return error(request, http::status::forbidden, "host not allowed");
    if (!originAllowed(request)) return error(request, http::status::forbidden, "cross-origin request refused");

    // /api/links/{name}/REST is /api/REST on that link: the name is taken
    // off here, checked for its form now and looked up once the token is.
    const bool named = seg.size() >= 3 && seg[1] == "links";
    std::string linkName;
    if (named) {
        if (!OpenLinks::validName(seg[2])) return error(request, http::status::bad_request, "bad link name");
        linkName = seg[2];
        // After "links" and the name are erased, "/api/links/car/nodes/3" is routed exactly as
        // "/api/nodes/3".
        seg.erase(seg.begin() + 1, seg.begin() + 3);
    }

    // The route and its numbers first, then the method, then the token.
    int id = 0, dataID = -1, index = 0;
    // names and links exist only unprefixed, so "/api/links/car/names" is 404. The bare
    // "/api/links" has two segments and is not named, since named needs at least three.
    const bool listing =
        seg.size() == 2 && (seg[1] == "nodes" || seg[1] == "link" || seg[1] == "stream" || seg[1] == "history" ||
                            (!named && (seg[1] == "names" || seg[1] == "links")));
    const bool nodePath = seg.size() >= 3 && seg.size() <= 5 && seg[1] == "nodes";
    if (!listing && !nodePath) return error(request, http::status::not_found, "no such resource");
    if (nodePath) {
        // Node IDs run from 1 to 255, and data IDs and indexes from 0 to 255, each with at most
        // three digits; a node ID of "0" is 400.
        if (!number(seg[2], 3, 1, 255, id)) return error(request, http::status::bad_request, "bad node ID");
        // A data segment that is a number sets dataID. Otherwise dataID stays -1 and the segment
        // must at least look like a name, which resolve() looks up once the hub is known.
        if (seg.size() >= 4 && !number(seg[3], 3, 0, 255, dataID) && !nameLike(seg[3])) {
            return error(request, http::status::bad_request, "bad data ID");
        }
        if (seg.size() == 5 && !number(seg[4], 3, 0, 255, index)) return error(request, http::status::bad_request, "bad index");
    }
    const bool valuePath = seg.size() >= 4;
    // PUT is allowed only on a value path of four or five segments; any other method anywhere is
    // 405.
    if (!get && !(valuePath && request.method() == http::verb::put)) {
        return error(request, http::status::method_not_allowed, "method not allowed");
    }
    // A GET passes without the token when reads are open. A PUT always needs it once a token is
    // set, since authorised() returns true when there is none.
    if (!authorised(request, false) && (!get || !options.openReads)) {
        return error(request, http::status::unauthorized, "missing or wrong token");
    }
    // The link is looked up only after the token check, so an unauthorised request gets 401
    // whether or not the link exists.
    const std::shared_ptr<Hub> hub = named ? fleet.find(linkName) : fleet.first();
    if (!hub) return error(request, http::status::not_found, "no such link");

    if (seg.size() == 3) return node(request, *hub, id);
    if (valuePath) {
        const DataNames::Row* row = nullptr;
        Response refusal;
        // resolve() may turn a name into dataID and row; when a name fits nothing, it fills
        // refusal instead.
        if (!resolve(request, *hub, id, seg[3], dataID, row, refusal)) return refusal;
        return get ? value(request, *hub, id, dataID, row, index) : set(request, *hub, id, dataID, row, index);
    }
    if (seg[1] == "nodes") return nodes(request, *hub);
    if (seg[1] == "link") return link(request, *hub);
    if (seg[1] == "names") return names(request);
    if (seg[1] == "links") return links(request);
    if (seg[1] == "history") return history(request, *hub);
    // Only "stream" is left at this point. As a plain request it gets 426, while a WebSocket
    // upgrade is handled by admitStream().
    return error(request, http::status::upgrade_required, "the stream is a WebSocket");
}

bool Api::admitStream(const Request& request, int& hz, std::shared_ptr<Hub>& hub, Response& refusal) const {
    const std::string target(request.target());
    const size_t mark = target.find('?');
    const std::string path = target.substr(0, mark);
    const std::string query = mark == std::string::npos ? std::string() : target.substr(mark + 1);
    // Only two shapes match: "/api/stream" and "/api/links/{name}/stream" with exactly four
    // segments. The checks run in this order: path, token, Host and Origin, hub, then hz.
    const std::vector<std::string> seg = segmentsOf(path);
    const bool named = seg.size() == 4 && seg[0] == "api" && seg[1] == "links" && seg[3] == "stream" &&
                       OpenLinks::validName(seg[2]);
    if (path != "/api/stream" && !named) {
        refusal = error(request, http::status::not_found, "no such resource");
        return false;
    }
    if (!authorised(request, true)) {
        refusal = error(request, http::status::unauthorized, "missing or wrong token");
        return false;
    }
    if (!hostAllowed(request) || !originAllowed(request)) {
        refusal = error(request, http::status::forbidden, "cross-origin stream refused");
        return false;
    }
    hub = named ? fleet.find(seg[2]) : fleet.first();
    if (!hub) {
        refusal = error(request, http::status::not_found, "no such link");
        return false;
    }
    hz = defaultStreamHz;
    const std::string key = "hz=";
    // The whole query must be "hz=" followed by one to three digits from 1 to maxStreamHz. "hz=05"
    // gives 5, while "hz=0", "hz=51", "rate=5" and "hz=5&x=1" are 400. With no query, or a bare
    // "?", the rate stays defaultStreamHz.
    if (!query.empty() &&
        (query.compare(0, key.size(), key) != 0 || !number(query.substr(key.size()), 3, 1, maxStreamHz, hz))) {
        refusal = error(request, http::status::bad_request, "hz must be a whole number from 1 to 50");
        return false;
    }
    return true;
}

Api::Response Api::links(const Request& request) const {
    json list = json::array();
    for (const std::shared_ptr<Hub>& hub : fleet.hubs()) {
        const Vehicle& vehicle = hub->vehicle();
        json nodeList = json::array();
        for (const Vehicle::NodeRef& ref : vehicle.listNodes()) {
            nodeList.push_back(json{{"id", ref.id}, {"type", ref.type}, {"typeName", DataNames::typeName(ref.type)}});
        }
        // When stats() fails, up and ended are false and statistics is an empty object rather than
        // a set of zero counts.
        orq_stats st{};
        const bool known = vehicle.stats(st);
        json stats{{"bytesSent", st.bytesSent},       {"bytesReceived", st.bytesReceived},
                   {"framesSent", st.framesSent},     {"framesReceived", st.framesReceived},
                   {"sendErrors", st.sendErrors},     {"receiveErrors", st.receiveErrors},
                   {"staleDropped", st.staleDropped}, {"queueRefused", st.queueRefused},
                   {"queued", st.queued}};
        list.push_back(json{{"name", hub->name()},
                            {"connection", hub->connection()},
                            {"ownId", vehicle.ownID()},
                            {"up", known && st.up != 0},
                            {"ended", known && st.ended != 0},
                            {"statistics", known ? std::move(stats) : json::object()},
                            {"nodeCount", nodeList.size()},
                            {"nodes", std::move(nodeList)},
                            {"streamClients", hub->streamClients}});
    }
    return reply(request, http::status::ok, json{{"links", std::move(list)}}.dump());
}

Api::Response Api::nodes(const Request& request, const Hub& hub) const {
    const Vehicle& vehicle = hub.vehicle();
    json list = json::array();
    for (const Vehicle::NodeRef& ref : vehicle.listNodes()) {
        int alive = 0, age = 0;
        // Nodes for which aliveAndAge() fails are left out of the list.
        if (!vehicle.aliveAndAge(ref.id, alive, age)) continue;
        list.push_back(json{{"id", ref.id}, {"type", ref.type}, {"typeName", DataNames::typeName(ref.type)},
                            {"alive", alive}, {"age", age}});
    }
    return reply(request, http::status::ok, json{{"nodes", std::move(list)}}.dump());
}

Api::Response Api::node(const Request& request, Hub& hub, int id) const {
    // The answer is a JSON text kept by the hub, sent as is; a null pointer means there is no such
    // node.
    const std::string* answer = hub.nodeAnswer(id);
    if (answer == nullptr) return error(request, http::status::not_found, "no such node");
    return reply(request, http::status::ok, *answer);
}

Api::Response Api::link(const Request& request, const Hub& hub) const {
    const Vehicle& vehicle = hub.vehicle();
    json stats = json::object(), units = json::object();
    for (const Snapshot::Value& v : vehicle.readLink()) {
        // Values with no element are skipped, so a statistic appears only with a number, and its
        // unit symbol goes under the same name in units.
        if (v.values.empty()) continue;
        // Every statistic is a count: its value in its unit is the integer.
        stats[v.row->name] = v.values[0];
        units[v.row->name] = DataUnit(v.row->unit).symbol();
    }
    orq_stats st{};
    return reply(request, http::status::ok,
                 json{{"name", hub.name()},
                      {"connection", hub.connection()},
                      {"up", vehicle.stats(st) && st.up != 0},
                      {"ownId", vehicle.ownID()},
                      {"statistics", std::move(stats)},
                      {"units", std::move(units)}}
                     .dump());
}

Api::Response Api::names(const Request& request) const {
    json types = json::array();
    // Device types are listed in the order 1, then 0, followed by the link's own rows under
    // "link".
    for (int type : {1, 0}) {
        types.push_back(json{{"type", type}, {"typeName", DataNames::typeName(type)}, {"rows", rowsJson(DataNames::rowsOfType(type))}});
    }
    return reply(request, http::status::ok,
                 json{{"types", std::move(types)}, {"link", rowsJson(DataNames::rows(DataNames::Link))}}.dump());
}

Api::Response Api::history(const Request& request, const Hub& hub) const {
    // The hub's history is rendered against the current time, which is passed to toJson.
    return reply(request, http::status::ok, hub.history.toJson(History::Clock::now()).dump());
}

bool Api::resolve(const Request& request, const Hub& hub, int id, const std::string& segment, int& dataID,
                  const DataNames::Row*& row, Response& refusal) const {
    const int type = hub.vehicle().typeOf(id);
    // A numeric dataID is accepted as is, even for an unknown node or an ID the names do not list.
    // row is then whatever find() gives, possibly null, and value() checks both.
    if (dataID >= 0) {
        row = DataNames::find(type, dataID);
        return true;
    }
    // A name can only be looked up through the node's type, so an unknown node is 404 here.
    if (type < 0) {
        refusal = error(request, http::status::not_found, "no such node");
        return false;
    }
    row = DataNames::find(type, segment);
    if (row == nullptr) {
        refusal = error(request, http::status::not_found,
                        std::string("no data ID of that name on a ") + DataNames::typeName(type));
        return false;
    }
    // The name becomes its number, so value() and set() work on dataID alone.
    dataID = row->id;
    return true;
}

Api::Response Api::value(const Request& request, const Hub& hub, int id, int dataID, const DataNames::Row* row,
                         int index) const {
    const Vehicle& vehicle = hub.vehicle();
    // Node and row are checked here because resolve() lets a numeric ID through unchecked.
    if (vehicle.typeOf(id) < 0) return error(request, http::status::not_found, "no such node");
    if (row == nullptr || !row->readable) return error(request, http::status::not_found, "no readable data ID of that number");
    int raw = 0;
    const int code = vehicle.read(id, dataID, index, raw);
    // A nonzero read code is answered with 404 carrying the code and its name, not with a body
    // from error().
    if (code != 0) {
        return reply(request, http::status::not_found,
                     json{{"error", "no such value"}, {"code", code}, {"name", Vehicle::codeName(code)}}.dump());
    }
    const DataUnit unit(row->unit);
    return reply(request, http::status::ok,
                 json{{"node", id},
                      {"id", dataID},
                      {"name", row->name},
                      {"index", index},
                      {"value", raw},
                      {"inUnit", Snapshot::inUnit(unit, raw)},
                      {"symbol", unit.symbol()},
                      {"unit", row->unit},
                      {"text", row->text}}
                     .dump());
}

Api::Response Api::set(const Request& request, Hub& hub, int id, int dataID, const DataNames::Row* row, int index) const {
    // Keys seen in each object being read, innermost last: a repeated key
    // would otherwise be dropped silently, and a reader in front of this one
    // may keep the other value.
    std::vector<std::set<std::string>> keys;
    bool repeated = false;
    // With exceptions turned off by the last argument, malformed JSON yields a discarded value
    // instead of throwing.
    const json body = json::parse(
        request.body(),
        [&](int, json::parse_event_t event, json& parsed) {
            // Each object pushes a fresh key set and pops it at its end, so equal keys in
            // different or nested objects are not repeats, while {"value":1,"value":2} is.
            if (event == json::parse_event_t::object_start) keys.emplace_back();
            if (event == json::parse_event_t::object_end) keys.pop_back();
            if (event == json::parse_event_t::key && !keys.back().insert(parsed.get<std::string>()).second) repeated = true;
            return true;
        },
        false);
    if (body.is_discarded() || !body.is_object()) return error(request, http::status::bad_request, "body must be a JSON object");
    if (repeated) return error(request, http::status::bad_request, "the body repeats a key");
    // The body must have exactly one member, "value"; any extra member is refused.
    if (body.size() != 1 || !body.contains("value")) {
        return error(request, http::status::bad_request, "body must be {\"value\": integer}");
    }
    const json& v = body["value"];
    int64_t value = 0;
    bool inRange = false;
    // A non-negative JSON integer is stored as unsigned, so both kinds are checked. 2147483647
    // passes, while 2147483648 and -2147483649 fail, and 1.0, true or a string reach neither
    // branch and are refused.
    if (v.is_number_unsigned()) {
        inRange = v.get<uint64_t>() <= static_cast<uint64_t>(INT32_MAX);
        value = inRange ? static_cast<int64_t>(v.get<uint64_t>()) : 0;
    } else if (v.is_number_integer()) {
        value = v.get<int64_t>();
        inRange = value >= INT32_MIN && value <= INT32_MAX;
    }
    if (!inRange) return error(request, http::status::bad_request, "value must be an integer of 32 bits");

    const int code = hub.vehicle().set(id, dataID, index, static_cast<int>(value));
    // Every set attempt, refused or not, is recorded in the hub's history with its code.
    hub.history.recordSet(History::Set{0, History::Clock::now(), id, row, dataID, index, static_cast<int>(value), code});
    json answer{{"code", code}, {"name", Vehicle::codeName(code)}};
    // A nonzero code from the vehicle's set answers 409 with the code and its name.
    if (code != 0) {
        answer["error"] = "set refused";
        return reply(request, http::status::conflict, answer.dump());
    }
    return reply(request, http::status::ok, answer.dump());
}

Api::Response Api::file(const Request& request, const std::string& path) const {
    // Files are looked up by the path as given, with the query removed and without decoding.
    const StaticFiles::File* f = files.find(path);
    if (f == nullptr) return error(request, http::status::not_found, "no such file");
    Response r{http::status::ok, request.version()};
    r.set(http::field::content_type, f->contentType);
    // no-cache lets the browser keep the file but revalidate it each time, unlike the API's
    // no-store.
    r.set(http::field::cache_control, "no-cache");
    r.set("X-Content-Type-Options", "nosniff");
    // The policy limits the dashboard to its own origin, allowing WebSocket connections (ws:,
    // wss:), data: images and inline styles.
    r.set("Content-Security-Policy",
          "default-src 'self'; connect-src 'self' ws: wss:; img-src 'self' data:; style-src 'self' 'unsafe-inline'");
    r.keep_alive(request.keep_alive());
    r.body() = f->body;
    r.prepare_payload();
    return r;
}
