#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the download tests: serves the files below a folder, honours
// Range requests, and can be told to misbehave for one path the way a real server or network may.
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tramelo::testing {

enum class Fault {
    none,
    cut_short,     // announces the whole length, sends `cut_after` bytes of the body and closes
    wrong_body,    // the right length, one byte changed
    not_found,     // 404
    server_error,  // 500
    redirect,      // 302 to `location` (relative to the server, or a whole address)
    ignore_range,  // answers 200 with the whole file to a Range request
    stall,         // sends `cut_after` bytes of the body, then nothing until the client gives up
    oversized,     // announces and sends the file followed by `cut_after` extra bytes
    drip,          // announces the whole length, then sends one byte every `cut_after` milliseconds until
                   // the client gives up or the server stops
    unannounced,   // sends `cut_after` bytes of the body without a Content-Length, then closes: the end
                   // of the connection is the only end the client sees
};

struct FaultRule {
    Fault fault = Fault::none;
    std::size_t cut_after = 0;
    std::string location;
    int times = -1;  // how many requests it applies to; -1 for all
};

class LocalHttpServer {
public:
    // Serves `root`/<request path>; one connection at a time, each closed after its answer.
    explicit LocalHttpServer(std::filesystem::path root);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    // "http://127.0.0.1:{port}"
    std::string base_url() const;
    // Applies `rule` to requests whose path ends with `path_suffix`.
    void set_fault(const std::string& path_suffix, FaultRule rule);
    // "GET {path} {range header or -}" for every request so far.
    std::vector<std::string> requests() const;

private:
    void serve();
    void answer(int fd);

    std::filesystem::path root_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, FaultRule> faults_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace tramelo::testing
