#include "tramelo/core/semantic/model_download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <tuple>

#include "tramelo/core/readers/file_bytes.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/records/safety.hpp"
#include "tramelo/core/util/digest.hpp"
#include "tramelo/core/util/files.hpp"
#include "tramelo/core/util/paths.hpp"
#include "tramelo/core/util/utf8.hpp"
#include "tramelo/version.hpp"

namespace tramelo::core::semantic {

namespace fs = std::filesystem;

namespace {

constexpr const char* DOWNLOAD_CANCELLED_MESSAGE = "Descarga cancelada.";
constexpr const char* KEPT_FOR_LATER =
    "; lo ya descargado se conserva y la próxima vez se continúa desde ahí";
// The hub sends large files to its storage servers; a chain longer than this is going nowhere.
constexpr int MAX_REDIRECTS = 8;
constexpr std::uint64_t SMALL_JSON_LIMIT = 64 * 1024;

// The switches a permit lifts; telemetry stays off throughout.
constexpr const char* LIFTED[] = {"HF_HUB_OFFLINE", "TRANSFORMERS_OFFLINE"};

bool is_hex(std::string_view s, std::size_t length) {
    return s.size() == length && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool is_plain_name(std::string_view s) {
    return !s.empty() && s.size() <= 128 && s.front() != '.' && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_' || c == '-';
    });
}

// A path of the manifest becomes part of the cache's folders and of the address: plain names only.
bool is_plain_path(std::string_view s) {
    for (std::size_t start = 0;;) {
        const std::size_t slash = s.find('/', start);
        if (!is_plain_name(s.substr(start, slash - start))) {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        start = slash + 1;
    }
}

// The user knows the model, not the files it is made of: the messages name the model.
constexpr const char* MODEL_WORDS = "el modelo";

std::string quoted(const fs::path& p) {
    return "«" + p.string() + "»";
}

void ensure_curl() {
    static std::once_flag once;
    static CURLcode status = CURLE_OK;
    std::call_once(once, [] { status = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (status != CURLE_OK) {
        throw DownloadError(
            with_code("no se pudo preparar la conexión de red", static_cast<long>(status)));
    }
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(u, part, &text, 0) != CURLUE_OK || text == nullptr) {
        return std::nullopt;
    }
    std::string out(text);
    curl_free(text);
    return out;
}

// How far one file has come, and everything its callbacks need; the callbacks cannot throw, so what goes
// wrong is noted here and turned into an error once the transfer has returned.
struct Transfer {
    CURL* curl = nullptr;
    int fd = -1;
    std::uint64_t offset = 0;   // bytes already in the file when the request was made
    std::uint64_t written = 0;  // bytes of this response's body written
    std::uint64_t limit = 0;    // the file may never grow beyond this
    long status = 0;
    bool status_read = false;
    bool over_limit = false;
    bool bad_range = false;
    int write_errno = 0;
    std::optional<std::uint64_t> range_start;
    const WorkWatch* watch = nullptr;
    std::uint64_t done_before = 0;  // of every file before this one
    std::uint64_t total = 0;
    std::uint64_t fetched = 0;  // over the network, this file
    std::uint64_t dropped = 0;  // of a page that is not the file
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    bool too_slow = false;

    bool body_is_file() const { return status == 200 || status == 206; }

    // Notes a transfer past its deadline, for the callbacks to stop it.
    bool past_deadline() {
        too_slow = too_slow || std::chrono::steady_clock::now() > deadline;
        return too_slow;
    }
};

long response_code(CURL* curl) {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string line(data, n);
    std::transform(line.begin(), line.end(), line.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    constexpr std::string_view KEY = "content-range:";
    if (line.rfind(KEY, 0) == 0) {
        // "bytes START-END/TOTAL"
        const std::size_t at = line.find("bytes ");
        if (at != std::string::npos) {
            const char* p = line.c_str() + at + 6;
            char* end = nullptr;
            errno = 0;
            const unsigned long long start = std::strtoull(p, &end, 10);
            if (end != p && errno == 0 && *end == '-') {
                t->range_start = start;
            }
        }
    }
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (!t->status_read) {
        t->status_read = true;
        t->status = response_code(t->curl);
        if (t->status == 200 && t->offset > 0) {
            // The server ignored the range and sends the whole file: start the file again.
            if (::ftruncate(t->fd, 0) != 0) {
                t->write_errno = errno;
                return 0;
            }
            t->offset = 0;
        } else if (t->status == 206 && t->range_start != t->offset) {
            t->bad_range = true;
            return 0;
        }
    }
    if (t->past_deadline()) {
        return 0;
    }
    if (!t->body_is_file()) {
        // A redirect's or an error's page: read and dropped, within reason; an endless one is cut off.
        t->dropped += n;
        return t->dropped <= SMALL_JSON_LIMIT ? n : 0;
    }
    if (t->offset + t->written + n > t->limit) {
        t->over_limit = true;
        return 0;
    }
    if (const int err = files::write_all(t->fd, std::string_view(data, n)); err != 0) {
        t->write_errno = err;
        return 0;
    }
    t->written += n;
    t->fetched += n;
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->watch->stop.stop_requested() || t->past_deadline()) {
        return 1;
    }
    // Reported at every call, changed or not: a listener that lets only some reports through (the window
    // paces its repaints) still gets the latest count when the transfer stalls.
    const std::uint64_t done = t->done_before + t->offset + (t->body_is_file() ? t->written : 0);
    t->watch->report(static_cast<std::size_t>(done), static_cast<std::size_t>(std::max(t->total, done)));
    return 0;
}

// A network failure in plain Spanish; one without a sentence of its own carries the library's number.
std::string network_failure(CURLcode rc) {
    std::string sentence;
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            sentence = "no se encuentra el servidor (¿hay conexión a internet?)";
            break;
        case CURLE_COULDNT_CONNECT:
            sentence = "no se pudo conectar con el servidor";
            break;
        case CURLE_OPERATION_TIMEDOUT:
            sentence = "el servidor dejó de responder";
            break;
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            sentence = "la conexión se cortó antes de terminar";
            break;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CACERT_BADFILE:
            sentence = "no se pudo comprobar la identidad del servidor (su certificado no es válido aquí)";
            break;
        case CURLE_UNSUPPORTED_PROTOCOL:
            sentence = "la dirección no usa una conexión segura (https)";
            break;
        default:
            return with_code("la conexión falló", static_cast<long>(rc));
    }
    return sentence;
}

// Judges a file that has no known digest by what it must be.
std::optional<std::string> content_problem(const std::string& bytes, ContentCheck check) {
    switch (check) {
        case ContentCheck::none:
            return std::nullopt;
        case ContentCheck::json:
            if (nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false).is_discarded()) {
                return "no es JSON válido";
            }
            return std::nullopt;
        case ContentCheck::vocabulary:
            if (bytes.empty() || bytes.find('\0') != std::string::npos || !utf8::is_valid(bytes)) {
                return "no es una lista de palabras en texto UTF-8";
            }
            return std::nullopt;
    }
    return std::nullopt;
}

// "16 KB/s": the slowest pace the download accepts, in the units a user knows.
std::string rate_text(std::uint64_t bytes_per_second) {
    std::string text;
    if (bytes_per_second >= 1000) {
        text = std::to_string(bytes_per_second / 1000);
        text += " KB/s";
    } else {
        text = std::to_string(bytes_per_second);
        text += " bytes/s";
    }
    return text;
}

// For the progress count only: a size that cannot be read counts as nothing.
std::uint64_t size_on_disk(const fs::path& p) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(p, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

// "../../blobs/<sha>" from the snapshot file `path` (one "../" more per folder inside the snapshot).
fs::path link_target(const std::string& path, const std::string& sha) {
    fs::path target = "../..";
    for (char c : path) {
        if (c == '/') {
            target /= "..";
        }
    }
    return target / "blobs" / sha;
}

class Downloader {
public:
    Downloader(const ModelManifest& manifest, const WorkWatch& watch, const DownloadPace& pace)
        : manifest_(manifest), watch_(watch), pace_(pace), base_(detail::hub_url()) {
        check_manifest();
        const auto place = hub_place(manifest_.model_name);
        if (!place) {
            throw ModelError(
                "no se sabe dónde guardar el modelo: HOME no da una ruta absoluta y no hay ninguna carpeta "
                "de modelos indicada");
        }
        place_ = *place;
        repo_ = detail::repository_of(manifest_.model_name);
        loopback_ = base_.rfind("http://", 0) == 0;
        blobs_ = place_.folder / "blobs";
        snapshot_ = place_.folder / "snapshots" / manifest_.revision;
    }

    DownloadResult run() {
        make_folder(blobs_);
        make_folder(place_.folder / "refs");
        std::map<std::string, fs::path> placed;  // manifest path -> its blob
        std::uint64_t done = 0;
        total_ = 0;
        std::vector<const ManifestFile*> missing;
        for (const ManifestFile& f : manifest_.files) {
            if (auto blob = present(f)) {
                placed[f.path] = *blob;
                done += size_on_disk(*blob);
            } else {
                missing.push_back(&f);
            }
        }
        total_ = done;
        for (const ManifestFile* f : missing) {
            total_ += f->size.value_or(0);
        }
        std::uint64_t fetched = 0;
        for (const ManifestFile* f : missing) {
            if (watch_.stop.stop_requested()) {
                throw CancelledError(DOWNLOAD_CANCELLED_MESSAGE);
            }
            std::uint64_t file_fetched = 0;
            const fs::path blob = fetch(*f, done, file_fetched);
            fetched += file_fetched;
            const std::uint64_t size = size_on_disk(blob);
            if (!f->size) {
                total_ += size;
            }
            done += size;
            link_into_snapshot(*f, blob);
            placed[f->path] = blob;
        }
        watch_.report(static_cast<std::size_t>(done), static_cast<std::size_t>(std::max(total_, done)));
        check_usable(placed);
        write_ref();
        return {detail::files_in(place_), fetched};
    }

private:
    void check_manifest() const {
        if (!is_plain_name(manifest_.revision)) {
            throw ModelError("la versión del modelo «" + manifest_.revision + "» no es válida");
        }
        for (const ManifestFile& f : manifest_.files) {
            if (!is_plain_path(f.path) || (f.sha256 && !is_hex(*f.sha256, 64)) ||
                (f.blob_id && !is_hex(*f.blob_id, 40))) {
                throw ModelError("la lista de archivos del modelo no es válida («" + f.path + "»)");
            }
        }
    }

    // Makes `p` with its missing parents, noting which ones it made.
    void make_folder(const fs::path& p) {
        std::vector<fs::path> missing;
        for (fs::path q = p; !q.empty() && q != q.root_path() && !files::entry_exists(q); q = q.parent_path()) {
            missing.push_back(q);
        }
        std::error_code ec;
        fs::create_directories(p, ec);
        if (ec) {
            throw FileSystemError("no se pudo crear la carpeta " + quoted(p) + ": " + os_error_text(ec));
        }
        made_.insert(made_.end(), missing.rbegin(), missing.rend());
    }

public:
    // After a failure, takes away the folders this download made and left empty: an empty model folder
    // would make the search report a broken copy where there is none.
    void remove_empty_folders() const noexcept {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
            ::rmdir(it->c_str());
        }
    }

private:

    std::uint64_t limit_of(const ManifestFile& f) const { return f.size ? *f.size : f.max_size; }

    // The blob of a file the snapshot already has, checked as a fresh one would be; none when it has none.
    std::optional<fs::path> present(const ManifestFile& f) const {
        const fs::path entry = snapshot_ / f.path;
        if (!files::entry_exists(entry)) {
            return std::nullopt;
        }
        std::error_code ec;
        const fs::path real = fs::canonical(entry, ec);
        if (ec) {
            // A link whose blob is missing: fetch the blob again, the link then leads to it.
            return std::nullopt;
        }
        const std::string bytes_problem =
            "«" + f.path + "» ya está en " + quoted(place_.folder) +
            " pero está dañado; borra esa carpeta y vuelve a descargar el modelo";
        // A link that leads out of the model's folder is no part of the cache: the search refuses it too.
        const fs::path boundary = fs::canonical(place_.folder, ec);
        if (ec || !path_inside(boundary, real)) {
            throw ModelError(bytes_problem);
        }
        files::Fd fd(::open(real.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<std::uint64_t>(st.st_size) > limit_of(f) ||
            (f.size && *f.size != static_cast<std::uint64_t>(st.st_size))) {
            throw ModelError(bytes_problem);
        }
        if (f.blob_id && git_blob_id_of_file(fd.get()) != f.blob_id) {
            throw ModelError(bytes_problem);
        }
        if (f.sha256) {
            const auto sha = sha256_hex_of_file(fd.get());
            if (!sha || *sha != *f.sha256) {
                throw ModelError(bytes_problem);
            }
        } else if (!f.blob_id) {
            // Blobs of small files may be named by another digest (the usual tools name them by their git
            // id): such a file is judged by what it holds.
            std::string bytes;
            try {
                bytes = core::detail::read_file_bytes(real);
            } catch (const Error&) {
                throw ModelError(bytes_problem);
            }
            if (content_problem(bytes, f.check)) {
                throw ModelError(bytes_problem);
            }
        }
        return real;
    }

    // Opens, or makes, the unfinished file of `f`: the same name every time, so that a later run continues
    // where this one stops.
    files::Fd open_partial(const ManifestFile& f, fs::path& partial) const {
        const std::string key = f.blob_id  ? *f.blob_id
                                : f.sha256 ? *f.sha256
                                           : sha256_hex(manifest_.revision + "/" + f.path);
        partial = blobs_ / (key + ".incomplete");
        files::Fd fd(::open(partial.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!fd.ok()) {
            throw FileSystemError("no se pudo escribir en " + quoted(blobs_) + ": " + os_error_text(errno));
        }
        return fd;
    }

    [[noreturn]] void discard_and_fail(const fs::path& partial, const std::string& message) const {
        ::unlink(partial.c_str());
        throw DownloadError(message);
    }

    std::uint64_t size_of(int fd) const {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            throw FileSystemError("no se pudo leer lo descargado: " + os_error_text(errno));
        }
        return static_cast<std::uint64_t>(st.st_size);
    }

    // Brings the file of `f` whole into blobs_/<sha256>; returns that blob. An unfinished file that holds
    // something stays for the next try; an empty one is not left behind.
    fs::path fetch(const ManifestFile& f, std::uint64_t done_before, std::uint64_t& fetched) {
        fs::path partial;
        files::Fd fd = open_partial(f, partial);
        try {
            return fetch_into(f, fd, partial, done_before, fetched);
        } catch (...) {
            struct stat st {};
            if (fd.ok() && ::fstat(fd.get(), &st) == 0 && st.st_size == 0) {
                ::unlink(partial.c_str());
            }
            throw;
        }
    }

    fs::path fetch_into(const ManifestFile& f, files::Fd& fd, const fs::path& partial,
                        std::uint64_t done_before, std::uint64_t& fetched) {
        const std::uint64_t limit = limit_of(f);
        if (size_of(fd.get()) > limit && ::ftruncate(fd.get(), 0) != 0) {
            throw FileSystemError("no se pudo escribir en " + quoted(blobs_) + ": " + os_error_text(errno));
        }
        const std::string what = MODEL_WORDS;
        bool restarted = false;
        std::string url = base_ + "/" + repo_ + "/resolve/" + manifest_.revision + "/" + f.path;
        int redirects = 0;
        // One deadline for the whole file, however many requests it takes.
        const std::uint64_t rate = std::max<std::uint64_t>(pace_.min_bytes_per_second, 1);
        const auto deadline = std::chrono::steady_clock::now() + pace_.grace +
                              std::chrono::milliseconds(limit / rate * 1000 + limit % rate * 1000 / rate);
        while (!(f.size && size_of(fd.get()) == *f.size)) {
            Transfer t;
            t.fd = fd.get();
            t.offset = size_of(fd.get());
            t.limit = limit;
            t.watch = &watch_;
            t.deadline = deadline;
            t.done_before = done_before;
            t.total = total_;
            const CURLcode rc = perform(url, t);
            fetched += t.fetched;
            if (watch_.stop.stop_requested()) {
                throw CancelledError(DOWNLOAD_CANCELLED_MESSAGE);
            }
            if (t.too_slow) {
                throw DownloadError("no se pudo descargar " + what + ": el servidor envía demasiado despacio (menos de " +
                                    rate_text(rate) + " de media)" + (size_of(fd.get()) > 0 ? KEPT_FOR_LATER : ""));
            }
            if (t.write_errno != 0) {
                throw FileSystemError("no se pudo guardar " + what + " en " + quoted(blobs_) + ": " +
                                      os_error_text(t.write_errno));
            }
            if (t.over_limit) {
                discard_and_fail(partial, "el servidor envió más datos de los esperados para " + what +
                                              "; se ha descartado");
            }
            if (t.bad_range) {
                discard_and_fail(
                    partial, "el servidor envió otra parte del modelo que la pedida; se ha descartado");
            }
            const long status = t.status_read ? t.status : response_code(curl_.get());
            if (status >= 300 && status < 400) {
                url = next_location(++redirects);
                continue;
            }
            if (status == 416 && t.offset > 0 && !restarted) {
                // The server will not continue the unfinished file: start it again, once.
                restarted = true;
                if (::ftruncate(fd.get(), 0) != 0) {
                    throw FileSystemError("no se pudo escribir en " + quoted(blobs_) + ": " +
                                          os_error_text(errno));
                }
                continue;
            }
            if (status != 0 && status != 200 && status != 206) {
                throw DownloadError("el servidor respondió con el código " + std::to_string(status) +
                                    " al pedir " + what + (size_of(fd.get()) > 0 ? KEPT_FOR_LATER : ""));
            }
            if (rc != CURLE_OK) {
                throw DownloadError("no se pudo descargar " + what + ": " + network_failure(rc) +
                                        (size_of(fd.get()) > 0 ? KEPT_FOR_LATER : ""),
                                    std::string("curl: ") +
                                        (error_words_[0] != '\0' ? error_words_ : curl_easy_strerror(rc)));
            }
            if (const std::uint64_t got = size_of(fd.get()); f.size && got < *f.size) {
                // The answer ended where the server said it would: the server has another file. Kept, it
                // would only be asked for again and again.
                discard_and_fail(partial, "lo descargado del modelo no es lo esperado (tiene " +
                                              std::to_string(got) + " bytes en vez de " +
                                              std::to_string(*f.size) + "); se ha descartado");
            }
            break;
        }
        return place_blob(f, fd, partial);
    }

    // The address a redirect leads to, when it is one this program may follow.
    std::string next_location(int redirects) {
        char* location = nullptr;
        curl_easy_getinfo(curl_.get(), CURLINFO_REDIRECT_URL, &location);
        if (location == nullptr) {
            throw DownloadError("el servidor redirigió la petición del modelo sin decir adónde");
        }
        if (redirects > MAX_REDIRECTS) {
            throw DownloadError("el servidor redirigió la petición del modelo demasiadas veces");
        }
        std::string next(location);
        if (!detail::is_allowed_url(next, loopback_)) {
            throw DownloadError("el servidor redirigió la petición del modelo"
                                " a una dirección sin conexión segura (https); no se ha seguido");
        }
        return next;
    }

    CURLcode perform(const std::string& url, Transfer& t) {
        if (!curl_) {
            ensure_curl();
            curl_.reset(curl_easy_init());
            if (!curl_) {
                throw DownloadError("no se pudo preparar la conexión de red");
            }
        }
        CURL* c = curl_.get();
        curl_easy_reset(c);
        t.curl = c;
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        error_words_[0] = '\0';
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_words_);
        // Only the secure protocol, with the server's identity checked; plain http is for the tests' local
        // server and nothing else.
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, loopback_ ? "http,https" : "https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
        // A server that sends nothing for a minute has stopped; the file is kept for the next try.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
        const std::string agent = std::string("tramelo/") + VERSION;
        curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
        // A plain range rather than the library's resume, which refuses a server that sends the whole file
        // again; on_body starts the file over then.
        const std::string range = std::to_string(t.offset) + "-";
        if (t.offset > 0) {
            curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
        }
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        return curl_easy_perform(c);
    }

    // Checks the finished file and gives it its blob name; an unfinished or wrong file never gets one.
    fs::path place_blob(const ManifestFile& f, files::Fd& fd, const fs::path& partial) const {
        const std::string what = MODEL_WORDS;
        const auto sha = sha256_hex_of_file(fd.get());
        if (!sha) {
            throw FileSystemError("no se pudo leer lo descargado del modelo: " + os_error_text(errno));
        }
        if (f.sha256 && *sha != *f.sha256) {
            discard_and_fail(partial, "lo descargado del modelo no es lo esperado (su suma SHA-256 no coincide); "
                                          "se ha descartado");
        }
        if (f.blob_id) {
            const auto id = git_blob_id_of_file(fd.get());
            if (!id) {
                throw FileSystemError("no se pudo leer lo descargado del modelo: " + os_error_text(errno));
            }
            if (*id != *f.blob_id) {
                // A vocabulary cut short or spliced still reads as words: only its identity tells.
                discard_and_fail(partial, "lo descargado del modelo no es lo esperado (su huella SHA-1 no "
                                          "coincide con la de la versión prevista); se ha descartado");
            }
        } else if (!f.sha256) {
            std::string bytes;
            try {
                bytes = core::detail::read_file_bytes(partial);
            } catch (const Error& e) {
                throw FileSystemError(std::string("no se pudo leer lo descargado del modelo: ") + e.what());
            }
            if (const auto problem = content_problem(bytes, f.check)) {
                discard_and_fail(partial, "lo descargado del modelo " + *problem + "; se ha descartado");
            }
        }
        if (::fsync(fd.get()) != 0 || fd.close_now() != 0) {
            throw FileSystemError("no se pudo guardar " + what + " en " + quoted(blobs_) + ": " +
                                  os_error_text(errno));
        }
        const fs::path blob = blobs_ / (f.blob_id ? *f.blob_id : *sha);
        int err = files::entry_exists(blob) ? EEXIST : files::link_noreplace(partial, blob);
        if (err == EEXIST) {
            // Another file had the same contents; a blob is named by its digest, so it must be the same.
            if (files::same_bytes(partial, blob) != std::optional<bool>(true)) {
                throw ModelError(quoted(blob) + " ya existe con otro contenido; borra " +
                                 quoted(place_.folder) + " y vuelve a descargar el modelo");
            }
            ::unlink(partial.c_str());
            err = 0;
        }
        if (err != 0) {
            throw FileSystemError("no se pudo guardar " + what + " en " + quoted(blobs_) + ": " +
                                  os_error_text(err));
        }
        return blob;
    }

    void link_into_snapshot(const ManifestFile& f, const fs::path& blob) {
        const fs::path entry = snapshot_ / f.path;
        make_folder(entry.parent_path());
        if (::symlink(link_target(f.path, blob.filename().string()).c_str(), entry.c_str()) == 0) {
            return;
        }
        const int err = errno;
        if (err == EEXIST) {
            std::error_code ec1;
            std::error_code ec2;
            if (fs::canonical(entry, ec1) == fs::canonical(blob, ec2) && !ec1 && !ec2) {
                return;
            }
            throw ModelError(quoted(entry) + " ya existe y no lleva a lo descargado; borra " +
                             quoted(place_.folder) + " y vuelve a descargar el modelo");
        }
        throw FileSystemError("no se pudo crear " + quoted(entry) + ": " + os_error_text(err));
    }

    // Reads the settings from the fetched files before the cache names this revision as its own.
    void check_usable(const std::map<std::string, fs::path>& placed) const {
        const auto at = [&](const char* path) -> fs::path {
            const auto it = placed.find(path);
            return it == placed.end() ? fs::path() : it->second;
        };
        ModelFiles files;
        files.config = at("config.json");
        files.sentence_config = at("sentence_bert_config.json");
        files.tokenizer_config = at("tokenizer_config.json");
        files.pooling_config = at("1_Pooling/config.json");
        if (files.config.empty() || files.sentence_config.empty() || files.tokenizer_config.empty() ||
            files.pooling_config.empty()) {
            return;
        }
        try {
            read_model_config(files);
        } catch (const ModelError& e) {
            throw ModelError(std::string("el modelo descargado no se puede usar: ") + e.what());
        }
    }

    void write_ref() const {
        const fs::path ref = place_.folder / "refs" / "main";
        std::string current;
        if (files::entry_exists(ref)) {
            try {
                current = core::detail::read_file_bytes(ref);
            } catch (const Error&) {
            }
            while (!current.empty() && std::isspace(static_cast<unsigned char>(current.back())) != 0) {
                current.pop_back();
            }
            if (current == manifest_.revision) {
                return;
            }
        }
        // refs/main is the cache's pointer to its current revision, which the usual tools also move: another
        // revision named there (one this program could not use, or the model would not be fetched) gives way.
        const int err = files::entry_exists(ref)
                            ? files::write_beside_then_rename(ref, manifest_.revision, true)
                            : files::write_beside_then_link(ref, manifest_.revision, true);
        if (err != 0) {
            throw FileSystemError("no se pudo escribir " + quoted(ref) + ": " + os_error_text(err));
        }
    }

    const ModelManifest& manifest_;
    const WorkWatch& watch_;
    DownloadPace pace_;
    std::string base_;
    ModelPlace place_;
    std::string repo_;
    bool loopback_ = false;
    fs::path blobs_;
    fs::path snapshot_;
    std::uint64_t total_ = 0;
    std::unique_ptr<CURL, CurlDeleter> curl_;
    // What the network library said of the last failure, in its own words, for the error's detail.
    char error_words_[CURL_ERROR_SIZE] = {};
    std::vector<fs::path> made_;  // in the order they were made
};

}  // namespace

ModelDownloadPermit::ModelDownloadPermit() {
    for (const char* name : LIFTED) {
        const char* v = std::getenv(name);
        saved_.emplace_back(name, v == nullptr ? std::nullopt : std::optional<std::string>(v));
    }
    allow_model_download();
}

ModelDownloadPermit::~ModelDownloadPermit() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        }
    }
    enforce_offline();
}

ModelManifest pinned_manifest() {
    ModelManifest m;
    m.model_name = std::string(DEFAULT_MODEL_NAME);
    m.revision = "fa97f6e7cb1a59073dff9e6b13e2715cf7475ac9";
    // The small files first: a server that cannot give them is found out before the large one is started.
    // Each is pinned by the blob id the hub gives it at this revision: a vocabulary cut at a line's end, or
    // spliced, is still a list of words, and would be used with the right weights.
    const auto small = [](const char* path, std::uint64_t limit, ContentCheck check, const char* blob_id) {
        ManifestFile f;
        f.path = path;
        f.max_size = limit;
        f.check = check;
        f.blob_id = blob_id;
        return f;
    };
    m.files = {
        small("config.json", SMALL_JSON_LIMIT, ContentCheck::json, "72b987fd805cfa2b58c4c8c952b274a11bfd5a00"),
        small("sentence_bert_config.json", SMALL_JSON_LIMIT, ContentCheck::json,
              "59d594003bf59880a884c574bf88ef7555bb0202"),
        small("tokenizer_config.json", 1024 * 1024, ContentCheck::json, "c79f2b6a0cea6f4b564fed1938984bace9d30ff0"),
        small("modules.json", SMALL_JSON_LIMIT, ContentCheck::json, "952a9b81c0bfd99800fabf352f69c7ccd46c5e43"),
        small("1_Pooling/config.json", SMALL_JSON_LIMIT, ContentCheck::json,
              "d1514c3162bbe87b343f565fadc62e6c06f04f03"),
        small("vocab.txt", 4 * 1024 * 1024, ContentCheck::vocabulary, "fb140275c155a9c7c5a3b3e0e77a9e839594a938"),
        {"model.safetensors", 90868376, "53aa51172d142c89d9012cce15ae4d6cc0ca6895895114379cacb4fab128d9db", 0,
         ContentCheck::none, std::nullopt},
    };
    return m;
}

namespace {

// The name a model's folder stands for: the repository's own name for the hub cache's
// models--{org}--{name}/snapshots/{revision}, the folder's name otherwise.
std::string folder_name_of(const ModelFiles& files) {
    const fs::path& folder = files.folder;
    if (folder.parent_path().filename() == "snapshots") {
        const std::string repository = folder.parent_path().parent_path().filename().string();
        if (const std::size_t cut = repository.rfind("--"); repository.starts_with("models--") && cut != std::string::npos) {
            return repository.substr(cut + 2);
        }
    }
    return folder.filename().string();
}

// The name config.json gives the model, when it gives a short, printable one: the file is anyone's to write.
std::optional<std::string> config_name_of(const ModelFiles& files) {
    constexpr std::size_t LONGEST = 100;
    try {
        const nlohmann::json config = nlohmann::json::parse(core::detail::read_file_bytes(files.config), nullptr, false);
        const auto it = config.is_object() ? config.find("_name_or_path") : config.end();
        if (it == config.end() || !it->is_string()) {
            return std::nullopt;
        }
        const std::string name = it->get<std::string>();
        if (name.empty() || name.size() > LONGEST || !utf8::is_valid(name) ||
            std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
            return std::nullopt;
        }
        return name;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Whether the file at `path` holds `size` bytes with SHA-256 `sha256`. The answer is kept by the file's
// identity, size and time of change, so a window that analyses again and again hashes the model once.
bool holds_digest(const fs::path& path, std::uint64_t size, const std::string& sha256) {
    files::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != size) {
        return false;
    }
    using Key = std::tuple<dev_t, ino_t, off_t, std::int64_t, std::int64_t, std::string>;
    const Key key{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, sha256};
    static std::mutex mutex;
    static std::map<Key, bool> known;
    {
        const std::lock_guard lock(mutex);
        if (const auto it = known.find(key); it != known.end()) {
            return it->second;
        }
    }
    const std::optional<std::string> digest = sha256_hex_of_file(fd.get());
    const bool same = digest == sha256;
    if (digest) {
        const std::lock_guard lock(mutex);
        known[key] = same;
    }
    return same;
}

}  // namespace

LoadedModel describe_model(const ModelFiles& files, const ModelConfig& config, const ModelManifest& expected) {
    LoadedModel model;
    model.layers = config.num_layers;
    model.dimension = config.hidden_size;
    std::error_code ec;
    const std::uintmax_t bytes = fs::file_size(files.weights, ec);
    model.weights_bytes = ec ? 0 : static_cast<std::uint64_t>(bytes);
    const std::string weights_name = files.format == WeightsFormat::safetensors ? "model.safetensors" : "pytorch_model.bin";
    const auto pinned = std::find_if(expected.files.begin(), expected.files.end(),
                                     [&](const ManifestFile& f) { return f.path == weights_name; });
    model.pinned = pinned != expected.files.end() && pinned->size && pinned->sha256 &&
                   holds_digest(files.weights, *pinned->size, *pinned->sha256);
    if (model.pinned) {
        model.name = expected.model_name;
    } else {
        model.name = config_name_of(files).value_or(folder_name_of(files));
    }
    return model;
}

DownloadResult download_model(const ModelDownloadPermit&, const ModelManifest& manifest, const WorkWatch& watch,
                              const DownloadPace& pace) {
    Downloader downloader(manifest, watch, pace);
    try {
        return downloader.run();
    } catch (...) {
        downloader.remove_empty_folders();
        throw;
    }
}

namespace detail {

bool is_allowed_url(const std::string& url, bool loopback_allowed) {
    ensure_curl();
    std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return false;
    }
    const auto scheme = url_part(u.get(), CURLUPART_SCHEME);
    const auto host = url_part(u.get(), CURLUPART_HOST);
    if (!scheme || !host) {
        return false;
    }
    if (url_part(u.get(), CURLUPART_USER)) {
        return false;
    }
    return *scheme == "https" || (loopback_allowed && *scheme == "http" && *host == "127.0.0.1");
}

std::string hub_url() {
    const char* v = std::getenv(HUB_URL_FOR_TESTS_VARIABLE);
    if (v == nullptr || *v == '\0') {
        return std::string(DEFAULT_HUB_URL);
    }
    std::string url(v);
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    if (!is_allowed_url(url, /*loopback_allowed=*/true)) {
        throw DownloadError(std::string(HUB_URL_FOR_TESTS_VARIABLE) +
                            " debe ser una dirección https (o http a " +
                            "127.0.0.1, solo para pruebas), no «" + url + "»");
    }
    return url;
}

}  // namespace detail

}  // namespace tramelo::core::semantic
