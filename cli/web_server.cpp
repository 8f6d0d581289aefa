/*
 * Serves the page, a JSON API and a live event stream over HTTP, on threads apart from the
 * caller's. start sets the limits and routes, binds the port and leaves the listening to one
 * thread, which hands connections to a pool of workers. Requests pass a gate for load, Host and
 * body size before their route runs. Reading routes take their text from the shared WebState; the
 * write route checks the token and the form, then calls the write callback from the options. stop
 * closes the WebState before the server, since streams sleep on it.
 */
#include "cli/web_server.h"

#include <httplib.h>

#include <arpa/inet.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "cli/commands.h"
#include "cli/master.h"
#include "cli/web_files.h"
#include "meter/json.h"
#include "meter/registers.h"
#include "protocol/catalogue.h"
#include "protocol/register_names.h"

namespace kvnt::cli {
namespace {

// Set on a worker for a connection taken past the limit: its request is answered 503 and closed.
thread_local bool t_overLimit = false;

// httplib's thread pool with a count of the connections open or waiting: past the limit a connection
// is still taken (its socket is the task's), but answered "busy" at once.
class CountingPool : public httplib::TaskQueue {
public:
    CountingPool(std::size_t workers, std::size_t limit) : m_limit(limit) {
        for (std::size_t n = 0; n < workers; ++n)
            m_threads.push_back(threadWithoutStopSignals([this] { work(); }));
    }
    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard lock(m_mutex);
            // m_open counts connections queued and running, refused ones too until they are done.
            // With a limit of 512, the 512th finds 511 open and is taken; the next finds 512 and
            // is marked over.
            const bool over = m_open >= m_limit;
            ++m_open;
            // A refusal goes first: it costs a worker a moment, and the client learns at once.
            if (over)
                m_jobs.push_front({std::move(fn), true});
            else
                m_jobs.push_back({std::move(fn), false});
        }
        m_wake.notify_one();
    }
    void shutdown() override {
        {
            // Set under the lock, so that a worker between its test and its sleep cannot miss the
            // wake.
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (std::thread& thread : m_threads) thread.join();
    }

private:
    struct Job {
        std::function<void()> fn;
        bool overLimit = false;
    };
    void work() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
                // With the queue empty, the wait ends only when stopping; jobs queued before the
                // stop are still run.
                if (m_jobs.empty()) return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            // A job is a whole connection and runs on this thread, so the pre-routing handler can
            // read the flag here. It is set for each job, so a refusal does not carry over to the
            // worker's next connection.
            t_overLimit = job.overLimit;
            job.fn();
            t_overLimit = false;
            std::lock_guard lock(m_mutex);
            --m_open;
        }
    }

    std::size_t m_limit;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    std::size_t m_open = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// The page loads nothing from elsewhere and runs only its own script: a value the meter sends, however
// odd, can never become code or a request to another host.
constexpr const char* kSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

void plain(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text + "\n", "text/plain; charset=utf-8");
}

void jsonReply(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content("{\"message\":" + meter::json::quoted(message) + "}\n", "application/json");
}

// A name in Host could be any web site's that resolves to this machine (DNS rebinding): a page the user
// visits elsewhere would then read this one. Addresses and localhost are what a user types for it.
bool hostTaken(const std::string& host) {
    if (host.empty()) return true; // HTTP/1.0 from a script: no browser sends a request without one
    std::string name = host;
    // An IPv6 address stands in brackets, as its own colons would pass for the port's: of
    // "[::1]:8080" the part tested is "::1".
    if (name.front() == '[') {
        const std::size_t close = name.find(']');
        if (close == std::string::npos) return false;
        in6_addr six{};
        return ::inet_pton(AF_INET6, name.substr(1, close - 1).c_str(), &six) == 1;
    }
    // Without its port, "localhost:8080" is tested as "localhost"; "meter.lan:8080" leaves a name
    // that inet_pton does not take.
    if (const std::size_t colon = name.find(':'); colon != std::string::npos) name.resize(colon);
    in_addr four{};
    return name == "localhost" || ::inet_pton(AF_INET, name.c_str(), &four) == 1;
}

// Without the parameter the first polled id is meant, so ids must not be empty. The digits are
// checked before stoi, which would throw on "x", and three of them cannot overflow: "999" matches
// no id, "007" is 7.
std::optional<std::uint8_t> idParameter(const httplib::Request& req, const std::vector<std::uint8_t>& ids) {
    if (!req.has_param("id")) return ids.front();
    const std::string text = req.get_param_value("id");
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int id = std::stoi(text);
    for (const std::uint8_t known : ids)
        if (known == id) return known;
    return std::nullopt;
}

// What the settings form offers: each setting with its rules, in the meter's own terms.
std::string configJson(const std::vector<std::uint8_t>& ids, bool writes) {
    // Only the remark, unit, decimals and limit are used below, not the values, so zeros serve and
    // no meter need have replied.
    const meter::Registers zero{};
    const meter::ScaledRegisters scaled = meter::scaledRegisters(zero, protocol::defaultCatalogue());
    std::string text = std::string("{\"writes\":") + (writes ? "true" : "false") + ",\"ids\":[";
    for (const std::uint8_t id : ids) text += (id == ids.front() ? "" : ",") + std::to_string(id);
    text += "],\"settings\":[";
    bool first = true;
    for (int reg = 0; reg < meter::kRegisterCount; ++reg) {
        if (!meter::isSetting(reg)) continue;
        const meter::ScaledRegister& r = scaled[std::size_t(reg)];
        const protocol::RegisterName& name = protocol::registerName(reg);
        const std::string limit = meter::rawInUnit(r.limit, r.decimals);
        text += std::string(first ? "" : ",") + "{\"register\":" + std::to_string(reg) +
                ",\"name\":" + meter::json::quoted(name.englishName) +
                ",\"remark\":" + meter::json::quoted(r.remark) + ",\"unit\":" + meter::json::quoted(r.unit) +
                ",\"decimals\":" + std::to_string(r.decimals) + ",\"limit\":" + meter::json::quoted(limit) +
                ",\"guarded\":" + (isGuardedRegister(reg) ? "true" : "false") + "}";
        first = false;
    }
    return text + "]}";
}

} // namespace

bool isGuardedRegister(int reg) {
    return meter::isGuarded(reg);
}

bool sameSecret(const std::string& given, const std::string& secret) {
    // Every byte of the longer is looked at, whatever differs first.
    const std::size_t length = std::max(given.size(), secret.size());
    // The lengths count on their own: missing bytes are read as 0 below, so the secret with a zero
    // byte added would otherwise match.
    unsigned difference = given.size() == secret.size() ? 0u : 1u;
    for (std::size_t n = 0; n < length; ++n) {
        const unsigned char a = n < given.size() ? static_cast<unsigned char>(given[n]) : 0;
        const unsigned char b = n < secret.size() ? static_cast<unsigned char>(secret[n]) : 0;
        // Differences are gathered and judged at the end, so a wrong first byte takes as long as a
        // wrong last one: "abd" against "abc" leaves 'd' ^ 'c' = 7.
        difference |= unsigned(a ^ b);
    }
    return difference == 0 && !secret.empty();
}

WebServer::WebServer(WebState& state) : m_state(state) {}

WebServer::~WebServer() {
    stop();
}

// A second call finds no server and does nothing, so the destructor may follow an explicit stop.
// The server is freed only after the join, because the thread runs inside it.
void WebServer::stop() {
    if (!m_server) return;
    m_state.close(); // the streams end their waits
    m_server->stop();
    if (m_thread.joinable()) m_thread.join();
    m_server.reset();
}

// Binding is done here and only the listening on the thread, so a taken port is reported to the
// caller and port() is right once this returns true. On failure the server is dropped again, which
// leaves stop nothing to do.
bool WebServer::start(WebOptions options, std::string& error) {
    m_options = std::move(options);
    m_server = std::make_unique<httplib::Server>();
    httplib::Server& server = *m_server;
    // httplib owns the pool and shuts it down when listening ends. A worker stays with its
    // connection until that closes, so of 512 taken at once 128 are served and 384 wait.
    server.new_task_queue = [] { return new CountingPool(kWorkers, kMaxConnections); };
    server.set_read_timeout(kClientTime);
    server.set_write_timeout(kClientTime);
    // An idle connection still holds a worker, so it is let go after two seconds, and a busy one
    // after 20 requests.
    server.set_keep_alive_timeout(2);
    server.set_keep_alive_max_count(20);
    server.set_payload_max_length(kLargestBody);
    server.set_default_headers({{"Content-Security-Policy", kSecurityPolicy},
                                {"X-Content-Type-Options", "nosniff"},
                                {"Referrer-Policy", "no-referrer"},
                                {"Cache-Control", "no-store"}});
    route();
    const int port = m_options.port == 0
                         ? server.bind_to_any_port(m_options.host)
                         : (server.bind_to_port(m_options.host, m_options.port) ? m_options.port : -1);
    if (port < 0) {
        error = "cannot listen on " + m_options.host + ":" + std::to_string(m_options.port) +
                " (taken, or not an address of this machine)";
        m_server.reset();
        return false;
    }
    m_port = port;
    try {
        m_thread = threadWithoutStopSignals([this] { m_server->listen_after_bind(); });
    } catch (const std::system_error& failure) {
        error = failure.what();
        m_server.reset();
        return false;
    }
    return true;
}

void WebServer::route() {
    httplib::Server& server = *m_server;
    // Handled ends the request with the reply set here; Unhandled lets it go on to its route.
    // Closing the connection on a refusal gives the worker back at once.
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        if (t_overLimit) {
            res.set_header("Connection", "close");
            res.set_header("Retry-After", "5");
            plain(res, 503, "too many connections at once; try again shortly");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!hostTaken(req.get_header_value("Host"))) {
            res.set_header("Connection", "close");
            plain(res, 421,
                  "this page answers to its address (http://ADDRESS:PORT/) or localhost, not to a name");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Told from the head, before any of the body is read: the client learns at once, and no
        // worker waits for a body it would only throw away.
        const std::string length = req.get_header_value("Content-Length");
        const bool digits = !length.empty() && length.find_first_not_of("0123456789") == std::string::npos;
        // At most nine digits reach stoul, and 999999999 fits 32 bits; longer numbers are refused
        // unread. 4096 passes, 4097 does not. Without a plain length the request goes on, and
        // set_payload_max_length limits its body.
        if (digits && (length.size() > 9 || std::stoul(length) > kLargestBody)) {
            res.set_header("Connection", "close");
            plain(res, 413, "the request is too large: " + std::to_string(kLargestBody) + " bytes at most");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // A route's own error replies come through here too; their text is kept.
        if (!res.body.empty()) return;
        const char* why = res.status == 404   ? "no such page"
                          : res.status == 413 ? "the request is too large"
                          : res.status == 414 ? "the address is too long"
                          : res.status == 400 ? "not a request this server understands"
                                              : "refused";
        plain(res, res.status, why);
    });
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        plain(res, 500, "the server failed on this request");
    });

    for (const WebFile& file : webFiles()) {
        const std::string path = file.path == "index.html" ? "/" : "/" + std::string(file.path);
        // The handler refers to webFiles()'s own entry, so those entries must live as long as the
        // server.
        server.Get(path, [&file](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(file.content), std::string(file.contentType));
        });
    }
    server.Get("/api/config", [this](const httplib::Request&, httplib::Response& res) {
        // Writes are shown as on only with both the switch and a token, the two things the write
        // route asks for first.
        res.set_content(configJson(m_state.ids(), m_options.allowWrites && !m_options.token.empty()),
                        "application/json");
    });
    server.Get("/api/readings", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(m_state.readingsJson(meter::WallTime::clock::now()), "application/json");
    });
    server.Get("/api/history", [this](const httplib::Request& req, httplib::Response& res) {
        const auto id = idParameter(req, m_state.ids());
        const auto text = id ? m_state.historyJson(*id) : std::nullopt;
        if (!text) return jsonReply(res, 404, "no meter with that id is polled here");
        res.set_content(*text, "application/json");
    });
    server.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
        // Counted and checked in one atomic step, so two clients cannot both take the last place;
        // the refused one gives its count back. A stream holds its worker until it ends, so 64
        // streams leave 64 of the 128 workers for other requests.
        if (++m_streams > kMaxStreams) {
            --m_streams;
            res.set_header("Retry-After", "10");
            return plain(res, 503, "too many live pages at once; try again shortly");
        }
        res.set_header("X-Accel-Buffering", "no");
        // The provider is called again for each chunk through a const call operator, so what it
        // remembers lives behind shared pointers.
        auto seen = std::make_shared<std::uint64_t>(0);
        auto first = std::make_shared<bool>(true);
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, seen, first](std::size_t, httplib::DataSink& sink) {
                std::string out;
                // The sequence number is read before the readings, without waiting. A change in
                // between is sent again next round; in the other order it would be lost.
                if (*first) {
                    // The whole picture first, then each meter as it changes.
                    *first = false;
                    *seen = m_state.waitForChange(0, std::chrono::milliseconds(0));
                    out = "retry: 2000\n";
                    for (const std::uint8_t id : m_state.ids())
                        out += "event: meter\ndata: " + m_state.meterJson(id, meter::WallTime::clock::now()) +
                               "\n\n";
                } else {
                    // Say seen is 5 and latest 6, and another meter reaches 7 before changedSince
                    // is asked: both go out now, seen becomes 6, and the second meter is sent once
                    // more next round. A change may be repeated but is not skipped.
                    const std::uint64_t latest = m_state.waitForChange(*seen, kStreamQuiet);
                    if (m_state.closed()) return false;
                    for (const std::uint8_t id : m_state.changedSince(*seen))
                        out += "event: meter\ndata: " + m_state.meterJson(id, meter::WallTime::clock::now()) +
                               "\n\n";
                    *seen = latest;
                    // A line that starts with a colon is a comment, which the browser ignores.
                    if (out.empty()) out = ": still here\n\n";
                }
                // A failed write, as when the client has gone, ends the stream; the releaser below
                // then gives its place back.
                return sink.write(out.data(), out.size());
            },
            [this](bool) { --m_streams; });
    });
    // The body, the ids and the registers are looked at only after the token matches, so a client
    // without it learns nothing of them. The callback runs on this worker and may hold it while it
    // waits for the poll.
    server.Post("/api/write", [this](const httplib::Request& req, httplib::Response& res) {
        if (!m_options.allowWrites)
            return jsonReply(res, 403, "writes are off; kvnt serve takes them with --allow-writes");
        if (m_options.token.empty())
            return jsonReply(res, 403,
                             "the page's writes need a token: kvnt serve takes it with --token-file");
        const std::string authorization = req.get_header_value("Authorization");
        const std::string prefix = "Bearer ";
        if (!authorization.starts_with(prefix) ||
            !sameSecret(authorization.substr(prefix.size()), m_options.token)) {
            res.set_header("WWW-Authenticate", "Bearer");
            return jsonReply(res, 401, "the token is missing or wrong");
        }
        const meter::json::Parsed parsed = meter::json::parse(req.body);
        // A body that does not parse leaves all four null and gets the same 400 as a missing
        // field. confirm may be left out, which counts as not confirmed, but must be a Bool when
        // given.
        const meter::json::Value* id = parsed.value ? parsed.value->find("id") : nullptr;
        const meter::json::Value* reg = parsed.value ? parsed.value->find("register") : nullptr;
        const meter::json::Value* value = parsed.value ? parsed.value->find("value") : nullptr;
        const meter::json::Value* confirm = parsed.value ? parsed.value->find("confirm") : nullptr;
        if (!id || !id->integer() || !reg || !reg->integer() || !value || !value->isString() ||
            (confirm && confirm->kind != meter::json::Value::Kind::Bool))
            return jsonReply(
                res, 400, "give {\"id\": N, \"register\": N, \"value\": \"TEXT\", \"confirm\": true|false}");
        WebWrite write;
        // Compared with the polled ids before it becomes a byte, so 257 is not taken for 1.
        const auto known = std::ranges::find(m_state.ids(), *id->integer());
        if (known == m_state.ids().end()) return jsonReply(res, 404, "no meter with that id is polled here");
        write.id = *known;
        // Checked before the cast to int, which could turn a huge number into a valid register.
        if (*reg->integer() < 0 || *reg->integer() >= meter::kRegisterCount)
            return jsonReply(res, 400, "register: 0 to 34");
        write.reg = int(*reg->integer());
        write.scaled = value->text;
        write.confirmed = confirm && confirm->boolean;
        // Calling an empty std::function would throw.
        if (!m_options.write) return jsonReply(res, 503, "writes cannot be taken now");
        const WebWriteResult result = m_options.write(write);
        jsonReply(res, result.status, result.message);
    });
}

} // namespace kvnt::cli
