// The status server on a real loopback socket, driven by raw requests: what it
// serves and refuses, and how it bounds slow and greedy clients.
#include "web/status_server.h"

#include <boost/asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using web::Limits;
using web::StatusServer;

// One connection to the server, read with a deadline.
class Client {
public:
    // Connects synchronously, so a constructed client already holds a connection; a refused
    // connect throws and fails the test.
    explicit Client(std::uint16_t port) : socket_(io_)
    {
        socket_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    }
    // Blocks until all bytes are handed to the socket. Nothing is added or tidied, so malformed
    // and half-finished requests go out exactly as written.
    void send(const std::string& bytes) { net::write(socket_, net::buffer(bytes)); }
    // What the server sent until it closed the connection or ms went by;
    // closed tells which.
    std::string receive(int ms, bool& closed)
    {
        std::string got;
        closed = false;
        char chunk[4096];
        // A std::function because the read handler has to start the next read by calling this
        // again. The handlers hold references to got, closed, chunk and next, so none may be left
        // pending when receive returns. One chunk buffer is enough, as each read starts after the
        // previous one was appended.
        std::function<void()> next = [&] {
            socket_.async_read_some(net::buffer(chunk),
                                    [&](boost::system::error_code ec, std::size_t n) {
                                        got.append(chunk, n);
                                        if (ec) {
                                            // Any error but our own cancel counts as closed, so an
                                            // end of stream and a connection reset are treated
                                            // alike. With an error no further read is started,
                                            // which lets the io_context run out of work.
                                            closed = ec != net::error::operation_aborted;
                                        } else {
                                            next();
                                        }
                                    });
        };
        next();
        // An io_context that ran out of work stays stopped until restarted; without this a second
        // receive on the same client would return at once.
        io_.restart();
        // After a close the context has run out of work and is stopped. If it is not, the deadline
        // passed with a read still pending: that read is cancelled, and the second run delivers
        // its operation_aborted to the handler while the locals it refers to still exist. closed
        // stays false then.
        if (io_.run_for(std::chrono::milliseconds(ms)) == 0 || !io_.stopped()) {
            socket_.cancel();
            io_.restart();
            io_.run();
        }
        return got;
    }
    // For callers that need just the text: a server that went silent and one that closed look the
    // same here.
    std::string receive(int ms = 5000)
    {
        bool closed = false;
        return receive(ms, closed);
    }

private:
    // Declared before socket_, which is built from it and must be destroyed before it.
    net::io_context io_;
    tcp::socket socket_;
};

// Makes one request on a fresh connection. "Connection: close" matters: receive returns when the
// server closes, not after its five-second deadline.
std::string get(std::uint16_t port, const std::string& target, const std::string& method = "GET")
{
    Client client(port);
    client.send(method + " " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    return client.receive();
}

// Takes the three digits after the nine-character prefix: "HTTP/1.1 404 ..." gives 404. An empty
// or foreign response gives 0, which no case expects, so it shows up as a failed comparison.
int statusOf(const std::string& response)
{
    return response.compare(0, 9, "HTTP/1.1 ") == 0 ? std::stoi(response.substr(9, 3)) : 0;
}

// Splits at the first blank line, so later blank lines stay in the body. A response without one
// gives an empty string.
std::string bodyOf(const std::string& response)
{
    const std::size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

// Googletest builds a new fixture for each test, so statuses, results and limits do not carry over
// from one to the next.
class Served : public ::testing::Test {
protected:
    void start(const Limits& limits = Limits())
    {
        std::string error;
        // Port 0 lets the system pick a free port, so the real one has to be asked for after the
        // start.
        ASSERT_TRUE(server_.start(web::ListenAddress{"127.0.0.1", 0}, error, limits)) << error;
        port_ = server_.port();
    }
    StatusServer server_;
    std::uint16_t port_ = 0;
};

TEST_F(Served, ServesTheFourPathsAndNothingElse)
{
    start();
    server_.setStatus("{\"units\":[]}");
    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* type;  // the start of Content-Type
        const char* body;  // a part of the body
    };
    // Targets reach the server unnormalised, dots and percent signs included. An empty body cell
    // matches any body, so those rows check just the status and headers.
    const Case cases[] = {
        {"GET", "/", 200, "text/html", "<script src=\"/page.js\">"},
        {"GET", "/page.js", 200, "text/javascript", "fetch(\"/status\""},
        {"GET", "/status", 200, "application/json", "{\"units\":[]}"},
        {"GET", "/status?anything", 200, "application/json", "{\"units\":[]}"},
        {"GET", "/results", 200, "application/x-ndjson", ""},
        {"GET", "/results?format=xml", 400, "text/plain", "format=csv"},
        {"POST", "/status", 405, "text/plain", "only GET"},
        {"HEAD", "/", 405, "text/plain", ""},
        {"GET", "/index.html", 404, "text/plain", "not found"},
        {"GET", "/../etc/passwd", 404, "text/plain", "not found"},
        {"GET", "/%2e%2e/%2e%2e/etc/passwd", 404, "text/plain", "not found"},
        {"GET", "//status", 404, "text/plain", "not found"},
        {"GET", "/status/../page.js", 404, "text/plain", "not found"},
        {"GET", "/page.js/", 404, "text/plain", "not found"},
        {"GET", "http://x/status", 404, "text/plain", "not found"},
    };
    for (const Case& c : cases) {
        const std::string response = get(port_, c.target, c.method);
        SCOPED_TRACE(std::string(c.method) + " " + c.target + "\n" + response);
        EXPECT_EQ(statusOf(response), c.status);
        // Matches the beginning of the value, so a charset may follow the type.
        EXPECT_NE(response.find(std::string("\r\nContent-Type: ") + c.type), std::string::npos);
        EXPECT_NE(bodyOf(response).find(c.body), std::string::npos);
        EXPECT_NE(response.find("\r\nCache-Control: no-store\r\n"), std::string::npos);
    }
}

TEST_F(Served, ResultsKeepTheLatestAsJsonLinesAndCsv)
{
    Limits limits;
    // With room for two, the third result below pushes out 1-1, and 1-2 and 1-3 remain in the
    // order they were added.
    limits.maxResults = 2;
    start(limits);
    server_.setCsvHeader("location,result");
    server_.addResult("{\"location\":\"1-1\"}", "1-1,updated");
    EXPECT_EQ(bodyOf(get(port_, "/results")), "{\"location\":\"1-1\"}\n");
    // A result added after a response was sent is in the next one.
    server_.addResult("{\"location\":\"1-2\"}", "1-2,failed");
    server_.addResult("{\"location\":\"1-3\"}", "\"1-3, \"\"x\"\"\",updated");
    EXPECT_EQ(bodyOf(get(port_, "/results?format=json")),
              "{\"location\":\"1-2\"}\n{\"location\":\"1-3\"}\n");
    const std::string csv = get(port_, "/results?format=csv");
    // The CSV rows come back as they were passed in, quoting included; the server adds the header
    // row and the CR LF ends.
    EXPECT_EQ(bodyOf(csv), "location,result\r\n1-2,failed\r\n\"1-3, \"\"x\"\"\",updated\r\n");
    EXPECT_NE(csv.find("\r\nContent-Type: text/csv"), std::string::npos);
    EXPECT_NE(csv.find("\r\nContent-Disposition: attachment"), std::string::npos);
}

TEST_F(Served, RefusesBadRequestsAndGoesOn)
{
    start();
    server_.setStatus("{}");
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    // The over-long target never ends its headers, so it must be refused before the request is
    // complete. The POST with a body expects 413, although a POST to the same path without one
    // gets 405.
    const Case cases[] = {
        {"a header past the limit",
         "GET /status HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(web::kHeaderLimit, 'a') +
             "\r\n\r\n",
         431},
        {"a target past the limit",
         "GET /" + std::string(3 * web::kHeaderLimit, 'a') + " HTTP/1.1\r\n", 431},
        {"a body", "POST /status HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 413},
        {"no request line", "\x01\x02 nonsense\r\n\r\n", 400},
        {"a bad version", "GET /status HTTP/9\r\n\r\n", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Client client(port_);
        client.send(c.request);
        bool closed = false;
        const std::string response = client.receive(5000, closed);
        EXPECT_EQ(statusOf(response), c.status) << response;
        // None of these requests asks for a close, so the server itself must end the connection
        // after refusing. The request that follows uses a new connection and shows that the server
        // still answers.
        EXPECT_TRUE(closed);
        EXPECT_EQ(statusOf(get(port_, "/status")), 200);
    }
}

TEST_F(Served, SlowClientsMakeRoomAndTimeOut)
{
    Limits limits;
    limits.maxConnections = 8;
    limits.readTimeoutMs = 1500;
    start(limits);
    server_.setStatus("{}");
    // Clients that send half a request and then nothing fill every place.
    std::vector<std::unique_ptr<Client>> slow;
    // Twelve clients for eight places: four of the oldest have to go, and the complete request
    // below needs a place too, which makes 12 + 1 - 8 = 5.
    for (int i = 0; i < limits.maxConnections + 4; ++i) {
        slow.push_back(std::make_unique<Client>(port_));
        slow.back()->send("GET /status HTTP/1.1\r\nHo");
    }
    // One that asks is answered at once.
    EXPECT_EQ(statusOf(get(port_, "/status")), 200);
    // The oldest slow ones were closed to make room for the newer ones; the
    // others are closed when their time is up.
    int closedEarly = 0;
    for (int i = 0; i < 5; ++i) {
        bool closed = false;
        // Five waits of at most 200 ms add up to 1000 ms, less than the 1500 ms read timeout, so
        // that closes made for room are told apart from timeouts.
        slow[i]->receive(200, closed);
        closedEarly += closed;
    }
    EXPECT_EQ(closedEarly, 5);
    const auto before = std::chrono::steady_clock::now();
    bool closed = false;
    slow.back()->receive(5000, closed);
    EXPECT_TRUE(closed);
    // The newest client was not pushed out, so its close comes from the read timeout; 3000 ms
    // leaves twice that time.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(3000));
}

TEST_F(Served, KeepsAConnectionForManyRequests)
{
    start();
    server_.setStatus("{\"n\":1}");
    Client client(port_);
    std::string requests;
    for (int i = 0; i < 20; ++i) {
        requests += "GET /status HTTP/1.1\r\nHost: x\r\n\r\n";
    }
    // The last request asks for the close that ends receive. All 21 go out in a single write, so
    // the server must also cope with requests that arrive before earlier ones are answered.
    requests += "GET /status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    client.send(requests);
    bool closed = false;
    const std::string responses = client.receive(5000, closed);
    EXPECT_TRUE(closed);
    std::size_t count = 0;
    // The JSON body does not contain the searched text, so each match is one response.
    for (std::size_t at = responses.find("HTTP/1.1 200"); at != std::string::npos;
         at = responses.find("HTTP/1.1 200", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 21u);
}

TEST(StatusServerStart, ListensAgainAtThePortJustLeft)
{
    std::uint16_t port = 0;
    {
        // The inner block destroys this server, and so frees its port, before the second one
        // starts.
        StatusServer first;
        std::string error;
        ASSERT_TRUE(first.start(web::ListenAddress{"127.0.0.1", 0}, error)) << error;
        port = first.port();
        // The server closes these connections first: they linger on its side.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(statusOf(get(port, "/")), 200);
        }
    }
    StatusServer second;
    std::string error;
    ASSERT_TRUE(second.start(web::ListenAddress{"127.0.0.1", port}, error)) << error;
    EXPECT_EQ(second.url(), "http://127.0.0.1:" + std::to_string(port) + "/");
    StatusServer third;
    // The second server is still listening, so taking over a port just left must not extend to
    // sharing one in use.
    EXPECT_FALSE(third.start(web::ListenAddress{"127.0.0.1", port}, error));
    EXPECT_FALSE(error.empty());
    // The same object is started again after a failure. The exact comparison below also shows that
    // the new message replaces the old one, and that host names are not looked up.
    EXPECT_FALSE(third.start(web::ListenAddress{"localhost", 0}, error));
    EXPECT_EQ(error, "not a numeric IP address: localhost");
}

TEST(ParseListenAddress, TakesPortAndOptionalAddress)
{
    struct Case {
        const char* text;
        bool ok;
        const char* address;
        std::uint16_t port;
    };
    // A bare port means loopback, and an IPv6 address is given in brackets, which are stripped
    // from the result. 65535 is the highest port, so 65536 is refused. The address and port of
    // refused rows are not compared.
    const Case cases[] = {
        {"8080", true, "127.0.0.1", 8080},
        {"0", true, "127.0.0.1", 0},
        {"0.0.0.0:80", true, "0.0.0.0", 80},
        {"[::1]:65535", true, "::1", 65535},
        {"[::]:8080", true, "::", 8080},
        {"65536", false, "", 0},
        {"", false, "", 0},
        {"http", false, "", 0},
        {":8080", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {"[::1]", false, "", 0},
        {"[::1]8080", false, "", 0},
        {"-1", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        web::ListenAddress at;
        std::string error;
        EXPECT_EQ(web::parseListenAddress(c.text, at, error), c.ok);
        if (c.ok) {
            EXPECT_EQ(at.address, c.address);
            EXPECT_EQ(at.port, c.port);
        } else {
            // Searching backwards from position 0 can match just at the start, so this tests for
            // the prefix; the rest of the message is free.
            EXPECT_EQ(error.rfind("[ADDRESS:]PORT, ", 0), 0u) << error;
        }
    }
}

}  // namespace
