#pragma once
// Fetching the sentence model into the hub cache, only when the user asks for it: one fixed revision of its
// files over HTTPS, each checked before it takes its place. Nothing else in the program uses the network.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tramelo/core/records/models.hpp"
#include "tramelo/core/semantic/model_files.hpp"
#include "tramelo/core/util/watch.hpp"

namespace tramelo::core::semantic {

inline constexpr std::string_view DEFAULT_MODEL_NAME = "all-MiniLM-L6-v2";
inline constexpr std::string_view DEFAULT_HUB_URL = "https://huggingface.co";
// Points the download at a local server; meant only for the tests, which serve a tiny model on 127.0.0.1.
// Any other value must be an https address.
inline constexpr const char* HUB_URL_FOR_TESTS_VARIABLE = "TRAMELO_MODEL_HUB_URL_FOR_TESTS";

// How a file's contents are judged when no digest is known for it.
enum class ContentCheck { none, json, vocabulary };

// One file of the model's repository. A file with a known digest (its SHA-256, or the git blob id by which
// the hub names its small files) must match it byte for byte; the others are held to a size limit and to
// their kind.
struct ManifestFile {
    std::string path;  // in the repository, '/'-separated, e.g. "1_Pooling/config.json"
    std::optional<std::uint64_t> size;
    std::optional<std::string> sha256;  // lower-case hexadecimal
    std::uint64_t max_size = 0;         // the limit when `size` is not known
    ContentCheck check = ContentCheck::none;
    // The git blob id (SHA-1 of "blob <size>\0" and the bytes, lower-case hexadecimal), which also names
    // the file's blob in the cache, as the hub's own tools name it.
    std::optional<std::string> blob_id;
};

struct ModelManifest {
    std::string model_name;  // as model_places takes it
    std::string revision;    // the commit whose files are fetched
    std::vector<ManifestFile> files;
};

// all-MiniLM-L6-v2 at the revision this program was checked against: every file pinned by its digest.
ModelManifest pinned_manifest();

// What the model whose files are `files` is, for naming it where an analysis says which engine it used:
// `expected`'s name when its weights are that revision's (same size and SHA-256, the digest worked out once
// per file and process), else the name its config.json gives («_name_or_path») or the folder it was found
// under; with its size. Never throws: what cannot be read only makes it not the expected one.
LoadedModel describe_model(const ModelFiles& files, const ModelConfig& config,
                           const ModelManifest& expected = pinned_manifest());

// The one time the offline switches are lifted: while a permit lives, the user has asked to fetch the model.
// It changes the process's environment, so it is made and dropped on the program's main thread, never while
// another thread could be reading the environment for its own start-up; the download itself may then run
// on any thread. Dropping it puts back the switches as they were, and switches every missing one on.
class ModelDownloadPermit {
public:
    ModelDownloadPermit();
    ~ModelDownloadPermit();
    ModelDownloadPermit(const ModelDownloadPermit&) = delete;
    ModelDownloadPermit& operator=(const ModelDownloadPermit&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// How slow a server may be. A server that keeps sending a byte now and then never trips the network's own
// stall limit, so each file also has a deadline: `grace`, plus its size (or, when unknown, its limit) at
// `min_bytes_per_second`. The tests shorten both.
struct DownloadPace {
    std::chrono::milliseconds grace{std::chrono::minutes(2)};
    std::uint64_t min_bytes_per_second = 16 * 1024;
};

struct DownloadResult {
    ModelFiles files;
    std::uint64_t bytes_fetched = 0;  // 0 when every file was already in the cache
};

// Fetches what the hub cache lacks of `manifest`'s revision and makes it the cache's current one; progress
// is reported in bytes. Every file is written under a name of its own ending in ".incomplete" and kept
// there when the transfer stops, so the next call continues from where it stopped; only a file whose size
// and digest are right takes its place, and refs/main is written last, so find_model_files never takes a
// half-fetched model for a complete one. Needs the permit of an explicit request from the user.
// Throws DownloadError (network, server too slow, wrong or oversized contents), FileSystemError (the cache
// cannot be written), ModelError (no cache folder is known, or what is there is damaged) and CancelledError.
DownloadResult download_model(const ModelDownloadPermit& permit,
                              const ModelManifest& manifest = pinned_manifest(), const WorkWatch& watch = {},
                              const DownloadPace& pace = {});

namespace detail {

// The hub address to use: the tests' variable when set, else DEFAULT_HUB_URL, without a trailing slash.
// Throws DownloadError for an address that is not https, unless it is plain http to 127.0.0.1.
std::string hub_url();

// Whether `url` may be fetched: https anywhere, or http to 127.0.0.1 when `loopback_allowed`.
bool is_allowed_url(const std::string& url, bool loopback_allowed);

}  // namespace detail

}  // namespace tramelo::core::semantic
