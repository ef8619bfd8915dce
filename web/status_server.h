// The station's status over HTTP, read-only: the page for a big screen, its
// script, /status (JSON) and /results (JSON lines or CSV). The server runs on
// a thread of its own and serves only what the station last handed it; the
// station's loop never waits for a client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace web {

// Where the server listens: a numeric IPv4 or IPv6 address and a port (0:
// one the system picks).
struct ListenAddress {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;
};

// "[ADDRESS:]PORT": "8080", "0.0.0.0:8080", "[::1]:8080"; false when the text
// is not of that form (error says what the form is). The address is checked
// by start().
bool parseListenAddress(const std::string& text, ListenAddress& at, std::string& error);

// What a client may take of the server: each bound keeps the server's memory
// and the time it gives one client bounded, whatever the clients do.
struct Limits {
    int maxConnections = 64;   // past this, a new one replaces the oldest still sending its request
    int readTimeoutMs = 5000;  // for a whole request, and between requests on one connection
    int writeTimeoutMs = 10000;      // for a whole response
    std::size_t maxResults = 10000;  // the latest ended updates that /results gives
    unsigned maxRequests = 1000;     // on one connection, then it is closed
};

// The request line and headers of one request, at most (larger: 431).
constexpr std::size_t kHeaderLimit = 8192;

class StatusServer {
public:
    StatusServer();
    ~StatusServer();  // stops the server
    StatusServer(const StatusServer&) = delete;
    StatusServer& operator=(const StatusServer&) = delete;

    // Listens at `at` and serves from a thread of its own; false when it
    // cannot (error says why).
    bool start(const ListenAddress& at, std::string& error, const Limits& limits = Limits());
    // The address to open in a browser ("http://127.0.0.1:8080/"); empty before start.
    std::string url() const;
    std::uint16_t port() const;

    // What /status gives from now on: one JSON object.
    void setStatus(std::string json);
    // The first line of /results?format=csv: the names of the columns.
    void setCsvHeader(std::string header);
    // An ended update, as a JSON line and a CSV row, both without their line end.
    void addResult(std::string jsonLine, std::string csvRow);

    // Closes every connection and ends the thread; start may not be called again.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace web
