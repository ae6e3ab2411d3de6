// Times the sentence model's tokenizer on generated text and prints the figures. Usage:
// tokenizer_bench [vocab.txt] [megabytes]   (default: the tests' vocabulary, 8 MB)
// Three runs: one long text cut into every piece it has (the whole normalisation and matching path), many
// documents at the model's 256 pieces (where reading stops early), and the same documents as one batch.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tramelo/core/semantic/wordpiece.hpp"

using Clock = std::chrono::steady_clock;
using tramelo::core::semantic::WordPieceOptions;
using tramelo::core::semantic::WordPieceTokenizer;

namespace {

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Spanish-looking prose with capitals, accents, punctuation, numbers and now and then an ideograph or an
// emoji, the mix a folder of office documents has.
std::string generate_text(std::size_t bytes, std::uint64_t seed) {
    static const char* const words[] = {
        "el",          "la",         "de",         "que",         "informe", "anual",     "empresa",
        "contrato",    "alquiler",   "firmado",    "en",          "Madrid",  "versión",   "borrador",
        "información", "educación",  "canción",    "corazón",     "también", "página",    "capítulo",
        "conclusión",  "documentos", "trabajando", "rápidamente", "año",     "niño",      "pingüino",
        "Sevilla",     "ÁRBOL",      "the",        "report",      "unable",  "versiones", "situación",
        "2024",        "3,14",       "1.000.000",  "東京",        "😀",       "«cita»",    "¿Qué?"};
    static const char* const gaps[] = {" ", " ", " ", " ", ", ", ". ", "\n", " — ", "; ", ": "};
    std::mt19937_64 rng(seed);
    std::string out;
    out.reserve(bytes + 32);
    while (out.size() < bytes) {
        out += words[rng() % std::size(words)];
        out += gaps[rng() % std::size(gaps)];
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string vocab = argc > 1 ? argv[1] : TRAMELO_TEST_DATA "/tokenizer/vocab.txt";
    const double megabytes = argc > 2 ? std::atof(argv[2]) : 8.0;

    // The whole text, every piece kept.
    const std::string text = generate_text(static_cast<std::size_t>(megabytes * 1e6), 42);
    const WordPieceTokenizer whole = WordPieceTokenizer::from_file(vocab, {true, text.size() + 2});
    auto t = Clock::now();
    const std::size_t pieces = whole.encode(text).size() - 2;
    const double s_whole = seconds_since(t);
    std::printf("whole text: %.1f MB, %zu pieces in %.3f s: %.2f M pieces/s, %.1f MB/s\n", text.size() / 1e6,
                pieces, s_whole, pieces / s_whole / 1e6, text.size() / s_whole / 1e6);

    // Documents as the semantic engine sees them: 20 kB each, 256 pieces kept.
    std::vector<std::string> documents;
    for (std::uint64_t i = 0; i < 3000; ++i) {
        documents.push_back(generate_text(20000, 1000 + i));
    }
    const WordPieceTokenizer model = WordPieceTokenizer::from_file(vocab, WordPieceOptions{true, 256});
    t = Clock::now();
    std::size_t kept = 0;
    for (const std::string& d : documents) {
        kept += model.encode(d).size();
    }
    const double s_docs = seconds_since(t);
    std::printf("documents at 256: %zu in %.3f s: %.0f documents/s, %.2f M pieces/s\n", documents.size(),
                s_docs, documents.size() / s_docs, kept / s_docs / 1e6);

    t = Clock::now();
    const auto batch = model.encode_batch(documents);
    const double s_batch = seconds_since(t);
    std::printf("same documents as one batch: %.3f s: %.0f documents/s\n", s_batch, batch.size() / s_batch);
    return 0;
}
