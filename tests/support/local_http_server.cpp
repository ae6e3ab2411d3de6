/*
 * Runs one background thread that accepts loopback connections one at a time. For each connection
 * it reads the request head, logs it, picks a fault rule by path suffix, and answers from the file
 * under the root, honouring "bytes=START-" ranges unless a fault changes the answer. The
 * constructor binds an ephemeral port and starts the thread. The destructor writes a byte to a
 * self-pipe, which wakes every poll in serve() and in the drip and stall waits, and then joins the
 * thread. The mutex guards the fault map and the request log, which test code reads and changes
 * while the thread serves.
 */
#include "support/local_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace tramelo::testing {

namespace fs = std::filesystem;

namespace {

// MSG_NOSIGNAL turns a write to a closed peer into an error return rather than a SIGPIPE that
// would end the test process.
void send_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return;  // the client went away; nothing to tell it
        }
        sent += static_cast<std::size_t>(n);
    }
}

std::string status_line(int code) {
    switch (code) {
        case 200:
            return "HTTP/1.1 200 OK\r\n";
        case 206:
            return "HTTP/1.1 206 Partial Content\r\n";
        case 302:
            return "HTTP/1.1 302 Found\r\n";
        case 404:
            return "HTTP/1.1 404 Not Found\r\n";
        case 416:
            return "HTTP/1.1 416 Range Not Satisfiable\r\n";
        // Any code not listed here, including a FaultRule's default, gets the 500 line.
        default:
            return "HTTP/1.1 500 Internal Server Error\r\n";
    }
}

// The announced length is passed apart from the body so a fault can announce more bytes than it
// sends.
void send_answer(int fd, int code, const std::string& extra_headers, const std::string& body,
                 std::size_t announced) {
    send_all(fd, status_line(code) + "Content-Length: " + std::to_string(announced) +
                     "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body);
}

}  // namespace

LocalHttpServer::LocalHttpServer(fs::path root) : root_(std::move(root)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back below.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
        throw std::runtime_error("the test server could not listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

LocalHttpServer::~LocalHttpServer() {
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::string LocalHttpServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void LocalHttpServer::set_fault(const std::string& path_suffix, FaultRule rule) {
    std::lock_guard lock(mutex_);
    faults_[path_suffix] = std::move(rule);
}

std::vector<std::string> LocalHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LocalHttpServer::serve() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            continue;
        }
        // The wake pipe is checked before accepting, so a stop request wins over a pending
        // connection.
        if (fds[1].revents != 0) {
            return;
        }
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            answer(fd);
            ::close(fd);
        }
    }
}

void LocalHttpServer::answer(int fd) {
    std::string head;
    char buf[4096];
    // The head is read until the blank line and any request body is ignored; a client that closes
    // before the head ends gets no answer and no log entry.
    while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            return;
        }
        head.append(buf, static_cast<std::size_t>(n));
    }
    std::istringstream lines(head);
    std::string method;
    std::string path;
    lines >> method >> path;
    // "-" stands for "no Range header" both in the log and in the range check below.
    std::string range = "-";
    std::string line;
    while (std::getline(lines, line)) {
        // Only the exact spellings "Range: " and "range: " are recognised.
        if (line.rfind("Range: ", 0) == 0 || line.rfind("range: ", 0) == 0) {
            range = line.substr(7);
            if (!range.empty() && range.back() == '\r') {
                range.pop_back();
            }
        }
    }
    FaultRule rule;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(method + " " + path + " " + range);
        // Rules whose times reached 0 are skipped. When several suffixes match, each of them with
        // positive times uses up one, and the last one in map order wins. For example, a rule with
        // times 2 applies to the first two matching requests only.
        for (auto& [suffix, r] : faults_) {
            if (path.size() >= suffix.size() &&
                path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0 && r.times != 0) {
                rule = r;
                if (r.times > 0) {
                    --r.times;
                }
            }
        }
    }
    switch (rule.fault) {
        case Fault::not_found:
            return send_answer(fd, 404, "", "no such file", 12);
        case Fault::server_error:
            return send_answer(fd, 500, "", "broken", 6);
        case Fault::redirect:
            return send_answer(fd, 302, "Location: " + rule.location + "\r\n", "", 0);
        default:
            break;
    }
    // substr(1) drops the leading '/' so the path joins below root_.
    std::ifstream in(root_ / fs::path(path.substr(1)), std::ios::binary);
    if (path.find("..") != std::string::npos || !in) {
        return send_answer(fd, 404, "", "no such file", 12);
    }
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Flips the middle byte, for example byte 5 of a 10-byte body, so the length stays correct but
    // the content is wrong.
    if (rule.fault == Fault::wrong_body && !body.empty()) {
        body[body.size() / 2] = static_cast<char>(body[body.size() / 2] ^ 0x5a);
    }
    // The padding is added before `announced` is taken, so Content-Length includes it.
    if (rule.fault == Fault::oversized) {
        body += std::string(rule.cut_after, 'x');
    }
    int code = 200;
    std::string extra;
    if (range != "-" && rule.fault != Fault::ignore_range) {
        // Only the form a resuming client sends: "bytes=START-".
        const std::size_t start = std::strtoull(range.c_str() + 6, nullptr, 10);
        // A start at or past the end, such as 250 on a 250-byte file, gets 416.
        if (start >= body.size()) {
            return send_answer(fd, 416, "Content-Range: bytes */" + std::to_string(body.size()) + "\r\n", "",
                               0);
        }
        extra = "Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(body.size() - 1) +
                "/" + std::to_string(body.size()) + "\r\n";
        body = body.substr(start);
        code = 206;
    }
    if (rule.fault == Fault::unannounced) {
        body.resize(std::min(body.size(), rule.cut_after));
        return send_all(fd, status_line(code) + "Connection: close\r\n" + extra + "\r\n" + body);
    }
    // Taken after range slicing and padding but before the cut_short and stall truncation, so
    // those faults announce the full length.
    const std::size_t announced = body.size();
    if (rule.fault == Fault::drip) {
        send_all(fd, status_line(code) + "Content-Length: " + std::to_string(announced) +
                         "\r\nConnection: close\r\n" + extra + "\r\n");
        for (const char byte : body) {
            if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) {
                return;  // the client gave up
            }
            // Waits the interval, unless the client closes its end or the server stops meanwhile.
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            // The timeout is the per-byte delay, and poll returns 0 only when it expires. Client
            // data, a client hang-up, the wake byte or an error all end the drip.
            if (::poll(fds, 2, static_cast<int>(rule.cut_after)) != 0) {
                return;
            }
        }
        return;
    }
    if (rule.fault == Fault::cut_short || rule.fault == Fault::stall) {
        body.resize(std::min(body.size(), rule.cut_after));
    }
    send_answer(fd, code, extra, body, announced);
    if (rule.fault == Fault::stall) {
        // Until the client gives up (its end closes) or the server stops.
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                continue;
            }
            // Data the client sends is read and discarded and the wait goes on; only a close, an
            // error or the wake byte ends it.
            if (fds[1].revents != 0 || ::recv(fd, buf, sizeof buf, 0) <= 0) {
                return;
            }
        }
    }
}

}  // namespace tramelo::testing
