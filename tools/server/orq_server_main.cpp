// orq-server: the vehicles as liborq.so mirrors them on one link or several,
// over HTTP and WebSocket, with a live dashboard.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "OpenLinks.h"
#include "Server.h"

namespace net = boost::asio;

namespace {

const char* const connectionHelp =
    "what the library connects to, as init takes it: a serial device path, serial://PATH[:BAUD], "
    "tcp://HOST:PORT, tcpin://HOST:PORT, udpin://HOST:PORT, udpout://HOST:PORT or replay://PATH[?speed=N]";

// The name the positional connection is served under.
const char* const firstName = "default";

// NAME=CONNECTION; false when there is no '=' or nothing after it. The name
// is checked when the link is opened.
bool parseLink(const std::string& text, std::pair<std::string, std::string>& out) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals + 1 == text.size()) return false;
    out = {text.substr(0, equals), text.substr(equals + 1)};
    return true;
}

bool parseListen(const std::string& text, net::ip::tcp::endpoint& out) {
    // The last ':' is used so that the colons of an IPv6 host stay in the host; "[::1]:8080" gives
    // host "::1" and port 8080.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string port = text.substr(colon + 1);
    // Allowing at most five digits keeps stoi from overflowing; 99999 then fails the range test
    // below, and port 0 is accepted.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    const int number = std::stoi(port);
    if (number > 65535) return false;
    boost::system::error_code ec;
    // make_address takes only a literal address, so a host name such as localhost is refused here.
    const net::ip::address address = net::ip::make_address(host, ec);
    if (ec) return false;
    out = net::ip::tcp::endpoint(address, static_cast<unsigned short>(number));
    return true;
}

bool validToken(const std::string& t) {
    // The token must be 16 to 128 characters, each from the set listed in --token's help.
    if (t.size() < 16 || t.size() > 128) return false;
    for (char c : t) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '~' || c == '+' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string programFolder() {
    char path[4096];
    // readlink does not add a terminating NUL, so only the n bytes it returns are used.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    const std::string exe(path, static_cast<size_t>(n));
    // Everything up to and including the last '/'; with no '/', rfind gives npos and npos + 1
    // wraps to 0, giving an empty string.
    return exe.substr(0, exe.rfind('/') + 1);
}

// Where make install and the package put the dashboard, else the build
// tree's copy beside this program.
std::string defaultWebFolder() {
    const std::string folder = programFolder();
    const std::string installed = folder + "../share/orq/web";
    struct stat st;
    // The installed folder is used only if it exists and is a directory; otherwise the path beside
    // the program is returned without being checked.
    if (stat(installed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return installed;
    return folder + "web";
}

}  // namespace

int main(int argc, char** argv) {
    Server::Options options;
    // This default stands unless --listen's validator overwrites it.
    options.listen = net::ip::tcp::endpoint(net::ip::address_v4::loopback(), 8080);
    int ownID = 1;
    double timeoutS = 10;
    std::string listen, connection, capture;
    std::vector<std::string> linkTexts;

    CLI::App app("orq-server: the vehicles as liborq.so mirrors them on one link or several, over HTTP and "
                 "WebSocket, with a live dashboard",
                 "orq-server");
    // A later option overrides an earlier one, as callers that append to a
    // fixed command line expect (--timeout 1 ... --timeout 5).
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // ORQ_VERSION is defined outside this file, at build time.
    app.set_version_flag("--version", std::string("orq-server ") + ORQ_VERSION);
    app.add_option("--listen", listen, "address to serve on, HOST:PORT (default 127.0.0.1:8080; port 0: any free port)")
        ->check(CLI::Validator(
            [&options](std::string& text) {
                // The validator stores the parsed endpoint in options.listen as a side effect,
                // which is the only place the --listen value is used.
                return parseListen(text, options.listen) ? std::string() : "not an address HOST:PORT: " + text;
            },
            ""))
        ->type_name("HOST:PORT");
    app.add_option("--token", options.api.token,
                   "require \"Authorization: Bearer T\" for sets and the stream, and for reads too when not on the "
                   "loopback address; needed there. 16 to 128 characters of A-Z a-z 0-9 . _ ~ + -")
        ->check(CLI::Validator(
            [](std::string& t) { return validToken(t) ? std::string() : std::string("not a valid token"); }, ""))
        ->type_name("T");
    app.add_option("--link", linkTexts,
                   "also serve the link CONNECTION under NAME, at /api/links/NAME/...; repeatable. NAME: 1 to 31 "
                   "characters of A-Z a-z 0-9 . _ - (not . or ..), each once; CONNECTION as below")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false)
        ->check(CLI::Validator(
            [](std::string& text) {
                std::pair<std::string, std::string> link;
                // Only the form is checked here; the result is discarded and the text is parsed
                // again after parsing.
                return parseLink(text, link) ? std::string() : "not NAME=CONNECTION: " + text;
            },
            ""))
        ->type_name("NAME=CONNECTION");
    app.add_option("--capture", capture, "record the first link's traffic into the capture file PATH")->type_name("PATH");
    // Own IDs are restricted to 1 to 255.
    app.add_option("--id", ownID, "the library's own ID on every link (default 1)")->check(CLI::Range(1, 255))->type_name("N");
    app.add_option("--web", options.webFolder,
                   "the dashboard's files (default: ../share/orq/web beside this program when it exists, else web/ "
                   "beside it)")
        ->type_name("DIR");
    // A timeout from 1 ms to one hour is accepted.
    app.add_option("--timeout", timeoutS, "seconds a client gets to send a whole request (default 10)")
        ->check(CLI::Range(0.001, 3600.0))
        ->type_name("S");
    app.add_option("CONNECTION", connection,
                   std::string(connectionHelp) + ". Served as the first link, named \"" + firstName +
                       "\", also at the paths without a link name (/api/nodes, /api/stream, ...); without it, the "
                       "first --link is");
    app.footer("At least one link: CONNECTION, or --link NAME=CONNECTION, or both.");
    try {
        app.parse(argc, argv);
        // Neither option is required on its own, so the either-or rule is raised as a parse error
        // and reported the same way.
        if (connection.empty() && linkTexts.empty()) throw CLI::RequiredError("CONNECTION or --link");
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        // app.exit returns 0 for --help and --version; every other parse error exits with 2.
        return code == 0 ? 0 : 2;
    }
    // Seconds are converted to milliseconds with truncation, so 0.0015 becomes 1 ms.
    options.requestTimeout = std::chrono::milliseconds(static_cast<long>(timeoutS * 1000));
    const bool loopback = options.listen.address().is_loopback();
    if (!loopback && options.api.token.empty()) {
        std::fprintf(stderr, "orq-server: refusing to listen on %s without --token\n",
                     options.listen.address().to_string().c_str());
        return 2;
    }
    // Reads go without a token only on loopback.
    options.api.openReads = loopback;
    if (options.webFolder.empty()) options.webFolder = defaultWebFolder();

    std::vector<std::pair<std::string, std::string>> wanted;
    // The positional connection always comes first, under firstName, ahead of every --link.
    if (!connection.empty()) wanted.emplace_back(firstName, connection);
    for (const std::string& text : linkTexts) {
        std::pair<std::string, std::string> link;
        // The return value can be ignored because the --link validator already accepted this text.
        parseLink(text, link);
        if (!OpenLinks::validName(link.first)) {
            std::fprintf(stderr,
                         "orq-server: --link %s: the name is not 1 to %d characters of A-Z a-z 0-9 . _ - (nor . or ..)\n",
                         text.c_str(), ORQ_NAME_MAX);
            return 2;
        }
        // Names must be unique across all links, including the positional one named "default".
        for (const auto& before : wanted) {
            if (before.first == link.first) {
                std::fprintf(stderr, "orq-server: --link %s: the name %s is taken by an earlier link\n", text.c_str(),
                             link.first.c_str());
                return 2;
            }
        }
        wanted.push_back(link);
    }
    OpenLinks links(ownID);
    for (const auto& link : wanted) {
        // Links are opened in order, and the program exits with 1 at the first one that fails.
        const int started = links.open(link.first, link.second);
        if (started != ERROR_NO) {
            std::fprintf(stderr, "orq-server: cannot start link %s on %s (orq_open returned %d)\n", link.first.c_str(),
                         link.second.c_str(), started);
            return 1;
        }
    }
    // front() is the positional connection when given, otherwise the first --link; wanted is never
    // empty at this point.
    const OpenLinks::Link& first = links.all().front();
    // Started as soon as the link is open, the capture begins with its
    // first exchanges.
    if (!capture.empty() && orq_capture_start(first.vehicle->handle(), capture.c_str()) != ERROR_NO) {
        // The capture applies to the first link only.
        std::fprintf(stderr, "orq-server: cannot create the capture file %s\n", capture.c_str());
        return 1;
    }
    int code = 0;
    try {
        // Binding happens in the constructor, so a busy or unusable address is caught below and
        // gives exit code 1.
        Server server(links, options);
        net::ip::tcp::endpoint at = server.endpoint();
        // IPv6 addresses are bracketed so that the printed URL stays valid.
        const std::string host = at.address().is_v6() ? "[" + at.address().to_string() + "]" : at.address().to_string();
        std::cout << "orq-server: listening on http://" << host << ":" << at.port() << "/ (";
        for (const OpenLinks::Link& link : links.all()) std::cout << "link " << link.name << " on " << link.connection << ", ";
        std::cout << "own ID " << ownID << ", " << server.webFiles() << " dashboard files)" << std::endl;
        // This returns on SIGINT or SIGTERM, or after stop().
        server.run(true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orq-server: %s\n", e.what());
        code = 1;
    }
    // This is printed both after a normal stop and after an exception.
    std::cout << "orq-server: stopped" << std::endl;
    return code;
}
