#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelvane::test
{
/** An HTTP server on 127.0.0.1 at a free port, for tests of network clients. It counts the requests
    it receives and answers each with a fixed reply, or, when silent, holds the connection without a
    word until release() or its destruction. */
class LoopbackServer
{
public:
    /** reply: the whole response, status line and headers included; empty: silent. */
    explicit LoopbackServer(std::string reply) : m_reply(std::move(reply))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 8);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        if (::pipe2(m_wake, O_CLOEXEC) != 0)
            m_wake[0] = m_wake[1] = -1;
        m_thread = std::thread([this] { serve(); });
    }

    ~LoopbackServer()
    {
        release();
        m_thread.join();
        ::close(m_listener);
        ::close(m_wake[0]);
        ::close(m_wake[1]);
    }

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

    int requests() const { return m_requests.load(); }
    bool isReleased() const { return m_released.load(); }

    /** Waits until `count` requests arrived, at most the given time; true when they did. */
    bool waitForRequests(int count, int milliseconds)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                  [&] { return m_requests.load() >= count; });
    }

    /** Ends a silent server's wait: held connections are closed unanswered. */
    void release()
    {
        if (m_released.exchange(true))
            return;
        const char byte = 1;
        (void)!::write(m_wake[1], &byte, 1);
    }

private:
    void serve()
    {
        std::vector<int> held;
        while (!m_released.load())
        {
            pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN) != 0)
                break;
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            readRequest(client);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_requests;
                m_changed.notify_all();
            }
            if (m_reply.empty())
            {
                held.push_back(client);
                continue;
            }
            std::size_t sent = 0;
            while (sent < m_reply.size())
            {
                const auto n = ::send(client, m_reply.data() + sent, m_reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<std::size_t>(n);
            }
            ::close(client);
        }
        for (const int client : held)
            ::close(client);
    }

    // Reads up to the end of the request's headers (the clients here send no body).
    static void readRequest(int client)
    {
        std::string request;
        char buffer[1024];
        while (request.find("\r\n\r\n") == std::string::npos)
        {
            pollfd fd{client, POLLIN, 0};
            if (::poll(&fd, 1, 2000) <= 0)
                return;
            const auto n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            request.append(buffer, static_cast<std::size_t>(n));
        }
    }

    std::string m_reply;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    int m_port = 0;
    std::atomic<int> m_requests{0};
    std::atomic<bool> m_released{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_thread;
};

/** A complete HTTP/1.0 reply with the body and, unless told otherwise, its length. */
inline std::string httpReply(const std::string& status, const std::string& body, bool withLength = true)
{
    std::string reply = "HTTP/1.0 " + status + "\r\nContent-Type: text/xml\r\n";
    if (withLength)
        reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return reply + "Connection: close\r\n\r\n" + body;
}
} // namespace zelvane::test
