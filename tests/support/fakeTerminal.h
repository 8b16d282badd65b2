#pragma once

// A stand-in for the terminal's HTTP interface: a raw TCP server on a loopback address,
// one request per connection, answered with bytes the test chooses, so that tests see
// exactly what the tool puts on the wire and can feed it any reply, well-formed or not.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testSupport {

struct Received {
    std::string raw; // the request's exact bytes
    std::string method, target, body;
    std::vector<std::pair<std::string, std::string>> headers; // in the order sent
};

class FakeTerminal {
public:
    // Listens on address:port at once; the address must be a loopback one ("127.x.y.z", "::1").
    explicit FakeTerminal(std::string address, unsigned short port = 8090);
    ~FakeTerminal(); // closes every connection and joins the server thread
    FakeTerminal(const FakeTerminal&) = delete;
    FakeTerminal& operator=(const FakeTerminal&) = delete;

    using Responder = std::function<std::string(const Received&)>; // raw reply bytes
    void setResponder(Responder r);
    void replyWith(std::string rawReply);
    void replyJson(std::string body); // 200 with Content-Type application/json

    enum class Behaviour {
        Reply,
        NeverAnswer, // read the request, then keep the connection open and silent until stopped
        CloseWithoutReply,
        Trickle, // see trickle()
    };
    void setBehaviour(Behaviour b);
    // Answers every request with `head`, then `piece` every `every`, for as long as the
    // connection lasts (a terminal trickling its reply, or one whose body never ends); sets
    // Behaviour::Trickle.
    void trickle(std::string head, std::string piece, std::chrono::milliseconds every);

    std::vector<Received> requests() const; // every request received so far, in order
    // The next request not yet taken; records a test failure and returns an empty one
    // when none arrives in time.
    Received waitForRequest(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    void clear();
    const std::string& address() const;

private:
    struct Impl;
    friend struct Impl;

    void record(Received r);
    Responder responder() const;
    Behaviour behaviour() const;

    std::string m_address;
    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<Received> m_requests;
    std::size_t m_taken = 0;
    Responder m_responder;
    Behaviour m_behaviour = Behaviour::Reply;
    std::string m_tricklePiece;
    std::chrono::milliseconds m_trickleEvery{0};
    std::unique_ptr<Impl> m_impl;
};

} // namespace testSupport
