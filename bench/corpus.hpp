#pragma once
// A deterministic corpus for benchmarks: families of versions with small edits plus unrelated documents.
#include <cstdint>
#include <filesystem>
#include <string>

namespace tramelo::bench {

struct CorpusOptions {
    std::size_t documents = 200;
    std::size_t bytes_per_document = 20000;
    std::uint64_t seed = 42;
    // Also write DOCX and PDF files (a quarter each), not only .txt and .md.
    bool mixed_formats = false;
    // Words spelt from single letters over a vocabulary of 40000 instead of 6000 words from 30 syllables:
    // many more distinct n-grams, most of them rare, as in a varied real archive.
    bool rich_vocabulary = false;
};

// Writes the corpus into `folder` (created if needed) and returns the number of files written.
std::size_t write_corpus(const std::filesystem::path& folder, const CorpusOptions& options);

}  // namespace tramelo::bench
