// The status server: Boost.Beast's HTTP parser and serializer over Asio, all
// on one thread. Bodies are rendered once per change and shared by every
// response that sends them, so a crowd of clients costs no copy each.
#include "web/status_server.h"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "web/assets.h"
#include "web/listener.h"

namespace web {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Body = std::shared_ptr<const std::string>;

namespace {

// What the station last handed the server, shared between the station's loop
// (writes) and the server's thread (reads). Each call holds the lock only for
// a swap or a push, never while a body is rendered or sent.
class Content {
public:
    explicit Content(std::size_t maxResults) : maxResults_(maxResults) {}

    // The new body is built before the lock is taken. After the swap the old one sits in the local
    // body, which outlives hold, so a large string is freed with the lock already released.
    void setStatus(std::string json)
    {
        auto body = std::make_shared<const std::string>(std::move(json));
        std::lock_guard<std::mutex> hold(lock_);
        status_.swap(body);
    }
    void setCsvHeader(std::string header)
    {
        std::lock_guard<std::mutex> hold(lock_);
        csvHeader_ = std::make_shared<const std::string>(std::move(header));
        ++generation_;
    }
    void addResult(std::string jsonLine, std::string csvRow)
    {
        auto row = std::make_shared<const Row>(Row{std::move(jsonLine), std::move(csvRow)});
        std::lock_guard<std::mutex> hold(lock_);
        rows_.push_back(std::move(row));
        // Drops the oldest rows past the bound: with maxResults 3, a fourth row leaves the second
        // to the fourth. A bound of 0 keeps none.
        while (rows_.size() > maxResults_) {
            rows_.pop_front();
        }
        ++generation_;
    }
    Body status()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return status_;
    }
    // The results as JSON lines or CSV, rendered again only after a change,
    // outside the lock (the server's thread alone renders).
    Body results(bool csv)
    {
        std::vector<std::shared_ptr<const Row>> rows;
        Body header;
        std::uint64_t generation = 0;
        {
            // Rows, header and generation are taken under one lock, so they belong together. Only
            // pointers are copied; a row that addResult drops meanwhile stays alive in this copy.
            std::lock_guard<std::mutex> hold(lock_);
            Cached& cached = csv ? csv_ : jsonLines_;
            if (cached.body && cached.generation == generation_) {
                return cached.body;
            }
            rows.assign(rows_.begin(), rows_.end());
            header = csvHeader_;
            generation = generation_;
        }
        std::string text;
        if (csv) {
            text += *header + "\r\n";
        }
        for (const auto& row : rows) {
            text += (csv ? row->csv + "\r\n" : row->json + "\n");
        }
        auto body = std::make_shared<const std::string>(std::move(text));
        // Stored under the generation the rows were taken at, not the current one. If a result
        // arrived during rendering and moved generation_ from 7 to 8, this body is marked 7 and
        // the next call renders afresh.
        std::lock_guard<std::mutex> hold(lock_);
        (csv ? csv_ : jsonLines_) = Cached{body, generation};
        return body;
    }

private:
    struct Row {
        std::string json;
        std::string csv;
    };
    struct Cached {
        Body body;
        std::uint64_t generation = 0;
    };

    std::mutex lock_;
    std::size_t maxResults_;
    Body status_ = std::make_shared<const std::string>("{}");
    // Never null, since results dereferences it: without a header the CSV begins with an empty
    // line.
    Body csvHeader_ = std::make_shared<const std::string>();
    std::deque<std::shared_ptr<const Row>> rows_;
    std::uint64_t generation_ = 1;
    Cached jsonLines_;
    Cached csv_;
};

struct Reply {
    http::status status = http::status::ok;
    const char* type = "text/plain; charset=utf-8";
    Body body;
    bool attachment = false;
};

Body textBody(const char* text)
{
    return std::make_shared<const std::string>(std::string(text) + "\n");
}

const Body& pageBody()
{
    static const Body body = std::make_shared<const std::string>(kPageHtml, kPageHtmlSize);
    return body;
}

const Body& scriptBody()
{
    static const Body body = std::make_shared<const std::string>(kPageJs, kPageJsSize);
    return body;
}

// The reply to a request for target: only the four paths, each exactly as
// written; nothing is read from the file system.
Reply replyTo(http::verb method, beast::string_view target, Content& content)
{
    // Without a '?' find gives npos, and substr then takes the whole target as the path. In
    // "/results?format=csv" mark is 8: the path is "/results" and the query "format=csv".
    const std::size_t mark = target.find('?');
    const beast::string_view path = target.substr(0, mark);
    const beast::string_view query =
        mark == beast::string_view::npos ? beast::string_view() : target.substr(mark + 1);
    // The path is judged before the method, so a POST to an unknown path gets 404 and one to
    // /status gets 405.
    const bool known = path == "/" || path == "/page.js" || path == "/status" || path == "/results";
    if (!known) {
        return Reply{http::status::not_found, "text/plain; charset=utf-8", textBody("not found")};
    }
    if (method != http::verb::get) {
        return Reply{http::status::method_not_allowed, "text/plain; charset=utf-8",
                     textBody("only GET")};
    }
    if (path == "/") {
        return Reply{http::status::ok, "text/html; charset=utf-8", pageBody()};
    }
    if (path == "/page.js") {
        return Reply{http::status::ok, "text/javascript; charset=utf-8", scriptBody()};
    }
    if (path == "/status") {
        return Reply{http::status::ok, "application/json", content.status()};
    }
    // The query is compared whole: "/results" and "/results?" both give JSON lines, while
    // "format=csv&x=1" gets 400. The other paths ignore their query.
    if (query.empty() || query == "format=json") {
        return Reply{http::status::ok, "application/x-ndjson; charset=utf-8",
                     content.results(false)};
    }
    if (query == "format=csv") {
        return Reply{http::status::ok, "text/csv; charset=utf-8", content.results(true), true};
    }
    return Reply{http::status::bad_request, "text/plain; charset=utf-8",
                 textBody("/results takes format=csv or format=json")};
}

}  // namespace

class Session;

struct StatusServer::Impl {
    explicit Impl(const Limits& given) : limits(given), content(given.maxResults) {}

    // Declared before the io_context: the handlers it destroys last end
    // sessions, which still count themselves out here.
    Limits limits;
    Content content;
    std::list<Session*> sessions;  // the server's thread alone touches it
    net::io_context io{1};
    tcp::acceptor acceptor{io};
    net::steady_timer retry{io};
    std::thread thread;
    std::string url;
    std::uint16_t port = 0;

    void accept();
    void admit(tcp::socket socket);
};

// One client's connection: requests read and answered one after the other.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(StatusServer::Impl& server, tcp::socket socket)
        : server_(server), stream_(std::move(socket))
    {
        // Joining at the end keeps the list in order of arrival, which admit relies on to find the
        // oldest. A list iterator stays valid while other sessions come and go, so the destructor
        // can erase by it.
        place_ = server_.sessions.insert(server_.sessions.end(), this);
    }
    ~Session() { server_.sessions.erase(place_); }

    // True while the session waits for its client's request.
    bool reading() const { return reading_; }
    bool closed() const { return closed_; }
    // Ends the connection but not the object. A read still pending completes with an error and
    // onRead calls close again, which does no harm as socket errors are ignored; the session is
    // destroyed when that handler lets go of it.
    void close()
    {
        closed_ = true;
        reading_ = false;
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
    }

    void read()
    {
        // A parser serves one message, so each request gets a new one. buffer_ is kept, since it
        // may already hold the start of the client's next request.
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(0);
        reading_ = true;
        stream_.expires_after(std::chrono::milliseconds(server_.limits.readTimeoutMs));
        // The handler's shared_ptr keeps the session alive while the read is pending. When a
        // handler starts no further read or write, the last pointer goes and the session leaves
        // the list.
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
    }

private:
    void onRead(beast::error_code ec)
    {
        reading_ = false;
        // Tested ahead of the general branch below because these errors share its category. The
        // error replies here all close the connection, since where a next request would begin is
        // not known.
        if (ec == http::error::header_limit) {
            send(Reply{http::status::request_header_fields_too_large, "text/plain; charset=utf-8",
                       textBody("request header too large")},
                 false);
        } else if (ec == http::error::body_limit || ec == http::error::unexpected_body) {
            send(Reply{http::status::payload_too_large, "text/plain; charset=utf-8",
                       textBody("no request takes a body")},
                 false);
        } else if (ec &&
                   ec.category() == http::make_error_code(http::error::bad_target).category() &&
                   ec != http::error::end_of_stream && ec != http::error::partial_message) {
            send(Reply{http::status::bad_request, "text/plain; charset=utf-8",
                       textBody("bad request")},
                 false);
        } else if (ec) {
            close();  // gone, timed out or closed by the server
        } else {
            const auto& request = parser_->get();
            // Counted before the test, so with maxRequests 1000 the 999th reply may keep the
            // connection and the 1000th closes it.
            ++served_;
            const bool keep = request.keep_alive() && served_ < server_.limits.maxRequests;
            send(replyTo(request.method(), request.target(), server_.content), keep);
        }
    }

    void send(Reply reply, bool keep)
    {
        body_ = reply.body;
        // Cleared first, or headers of an earlier reply, such as Allow or Content-Disposition,
        // would go out again.
        response_ = {};
        response_.result(reply.status);
        response_.version(11);
        response_.set(http::field::content_type, reply.type);
        response_.set(http::field::cache_control, "no-store");
        response_.set("X-Content-Type-Options", "nosniff");
        response_.set("Referrer-Policy", "no-referrer");
        response_.set("Content-Security-Policy",
                      "default-src 'none'; script-src 'self'; connect-src 'self'; "
                      "style-src 'unsafe-inline'; frame-ancestors 'none'");
        if (reply.status == http::status::method_not_allowed) {
            response_.set(http::field::allow, "GET");
        }
        if (reply.attachment) {
            response_.set(http::field::content_disposition,
                          "attachment; filename=\"wingload-results.csv\"");
        }
        // Points at the bytes of body_ without copying them, so body_ must not change until the
        // write ends. It does not: the next send comes only after this write's handler has started
        // a read.
        response_.body() = http::span_body<const char>::value_type(body_->data(), body_->size());
        response_.keep_alive(keep);
        response_.prepare_payload();
        stream_.expires_after(std::chrono::milliseconds(server_.limits.writeTimeoutMs));
        http::async_write(stream_, response_,
                          [self = shared_from_this(), keep](beast::error_code ec, std::size_t) {
                              if (ec || !keep) {
                                  self->close();
                              } else {
                                  self->read();
                              }
                          });
    }

    StatusServer::Impl& server_;
    beast::tcp_stream stream_;
    // At most 9216 bytes, above the parser's 8192, so an overlong header meets header_limit and
    // its 431 before the buffer is full.
    beast::flat_buffer buffer_{kHeaderLimit + 1024};
    std::optional<http::request_parser<http::empty_body>> parser_;
    http::response<http::span_body<const char>> response_;
    Body body_;  // what response_ sends, kept alive until it is sent
    std::list<Session*>::iterator place_;
    unsigned served_ = 0;
    bool reading_ = false;
    bool closed_ = false;  // by either side; the session ends when its handler has run
};

// Keeps one accept pending: the handler admits the connection and asks for the next. It may
// capture a plain this because stop joins the thread before Impl is destroyed.
void StatusServer::Impl::accept()
{
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted) {
            return;
        }
        if (ec) {
            // Out of descriptors or memory: try again shortly rather than spin.
            retry.expires_after(std::chrono::milliseconds(100));
            retry.async_wait([this](beast::error_code wait) {
                if (!wait) {
                    accept();
                }
            });
            return;
        }
        admit(std::move(socket));
        accept();
    });
}

// A new connection; when the server holds as many as it may, the oldest that
// is still sending its request makes room (a client that sends slowly loses
// its place to one that asks), or else the new one is closed.
void StatusServer::Impl::admit(tcp::socket socket)
{
    // Closed sessions stay listed until their handler has run, so the list's size would count
    // connections that are already gone.
    const auto open = std::count_if(sessions.begin(), sessions.end(),
                                    [](const Session* session) { return !session->closed(); });
    if (open >= limits.maxConnections) {
        Session* oldest = nullptr;
        for (Session* session : sessions) {
            if (session->reading()) {
                oldest = session;
                break;
            }
        }
        if (oldest == nullptr) {
            beast::error_code ignored;
            socket.close(ignored);
            return;
        }
        // With 64 of 64 open this leaves 63, and the newcomer makes 64 again. close also clears
        // reading_, so the same session is not chosen twice.
        oldest->close();
    }
    std::make_shared<Session>(*this, std::move(socket))->read();
}

bool parseListenAddress(const std::string& text, ListenAddress& at, std::string& error)
{
    std::string address = "127.0.0.1";
    std::string port = text;
    // The last colon divides address from port. In "[::1]:8080" it is at 5 and the bracket at 4,
    // so close + 1 matches; "[::1]" alone has its last colon at 2 and is refused. Plain "8080" has
    // none and keeps the default address.
    const std::size_t colon = text.rfind(':');
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos || close + 1 != colon) {
            error = "[ADDRESS:]PORT, an IPv6 address in brackets";
            return false;
        }
        address = text.substr(1, close - 1);
        port = text.substr(colon + 1);
    } else if (colon != std::string::npos) {
        address = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // At most five digits reach std::stol, so it can neither throw nor overflow; 65536 passes this
    // test and is refused by the range check. The caller's at is written only after both.
    const bool digits = !port.empty() && port.size() <= 5 &&
                        port.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stol(port) > 65535 || address.empty()) {
        error = "[ADDRESS:]PORT, a port from 0 to 65535";
        return false;
    }
    at.address = address;
    at.port = static_cast<std::uint16_t>(std::stol(port));
    return true;
}

StatusServer::StatusServer() = default;

StatusServer::~StatusServer()
{
    stop();
}

// Builds everything in a local Impl and hands it to impl_ only at the end, so a failed start
// leaves impl_ as it was and the local socket closes by itself. After the first error each later
// socket step is skipped.
bool StatusServer::start(const ListenAddress& at, std::string& error, const Limits& limits)
{
    auto impl = std::make_unique<Impl>(limits);
    beast::error_code ec;
    const net::ip::address address = net::ip::make_address(at.address, ec);
    if (ec) {
        error = "not a numeric IP address: " + at.address;
        return false;
    }
    const tcp::endpoint endpoint(address, at.port);
    impl->acceptor.open(endpoint.protocol(), ec);
    // The options act at bind, so they are set between open and bind. The call gives no error
    // code, so a refusal is reported as invalid_argument.
    if (!ec && !setListenerOptions(static_cast<std::uintptr_t>(impl->acceptor.native_handle()))) {
        ec = net::error::invalid_argument;
    }
    if (!ec) {
        impl->acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        error = ec.message();
        return false;
    }
    impl->port = impl->acceptor.local_endpoint().port();
    const std::string host =
        address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    impl->url = "http://" + host + ":" + std::to_string(impl->port) + "/";
    // Queued before the thread starts, because run returns at once when it has no work.
    impl->accept();
    Impl* running = impl.get();
    impl->thread = std::thread([running] {
        for (;;) {
            try {
                running->io.run();
                return;
            } catch (const std::exception&) {
                // An allocation that failed in a handler: that session is
                // gone; the others go on.
            }
        }
    });
    impl_ = std::move(impl);
    return true;
}

std::string StatusServer::url() const
{
    return impl_ ? impl_->url : std::string();
}

std::uint16_t StatusServer::port() const
{
    return impl_ ? impl_->port : 0;
}

void StatusServer::setStatus(std::string json)
{
    // Until start has succeeded there is nowhere to keep the text, and it is dropped; the same
    // holds for the header and the results. impl_ has no lock of its own, so these calls, start
    // and stop belong on one thread.
    if (impl_) {
        impl_->content.setStatus(std::move(json));
    }
}

void StatusServer::setCsvHeader(std::string header)
{
    if (impl_) {
        impl_->content.setCsvHeader(std::move(header));
    }
}

void StatusServer::addResult(std::string jsonLine, std::string csvRow)
{
    if (impl_) {
        impl_->content.addResult(std::move(jsonLine), std::move(csvRow));
    }
}

void StatusServer::stop()
{
    if (!impl_) {
        return;
    }
    // The pending handlers, and with them the sessions and their sockets, end
    // with the io_context.
    impl_->io.stop();
    // The thread must be done before impl_ goes, as it still uses the io_context; destroying a
    // joinable std::thread would also end the process.
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
    impl_.reset();
}

}  // namespace web
