/*
 * Generates a reproducible benchmark corpus from one seeded engine. The engine first builds a
 * Zipf-weighted vocabulary, then draws each document's words and decides whether that document
 * starts a family of versions; each later member is the previous one with about 2% of its words
 * edited. Documents get consecutive indices, so a family's versions sit side by side and, with
 * mixed formats, rotate through the text, markdown, DOCX and PDF writers. Every draw comes from
 * the one engine in a fixed order, so the same options reproduce the same files.
 */
#include "corpus.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <vector>

#include "support/doc_writers.hpp"

namespace tramelo::bench {

namespace fs = std::filesystem;

namespace {

// A pseudo-Spanish vocabulary built from syllables, with a Zipf-like choice of words, so that n-gram
// statistics look like those of real prose: a few very frequent words and a long tail.
class Vocabulary {
public:
    // A rich vocabulary is 40000 words of 2 to 11 letters, otherwise 6000 words of 1 to 4
    // syllables; nothing stops two generated words being equal.
    Vocabulary(std::mt19937_64& rng, bool rich) {
        const std::size_t size = rich ? 40000 : 6000;
        static const char* syllables[] = {"ca", "de", "la", "ta", "men", "to", "ción", "pre", "su",  "pues",
                                          "ra", "mo", "ne", "ri", "bu",  "lo", "es",   "tra", "ño",  "gi",
                                          "fa", "sé", "or", "da", "que", "pa", "cu",   "llo", "zar", "vi"};
        static const char* letters[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j",
                                        "l", "m", "n", "ñ", "o", "p", "q", "r", "s", "t",
                                        "u", "v", "x", "y", "z", "á", "é", "í", "ó", "ú"};
        std::uniform_int_distribution<int> syl(0, 29), count(1, 4), letter_count(2, 11);
        for (std::size_t i = 0; i < size; ++i) {
            std::string w;
            if (rich) {
                for (int k = letter_count(rng); k > 0; --k) {
                    w += letters[syl(rng)];
                }
            } else {
                for (int k = count(rng); k > 0; --k) {
                    w += syllables[syl(rng)];
                }
            }
            words_.push_back(w);
        }
        // Word i weighs 1/(i+1)^1.05 and cumulative_ holds the running sums: word 0 weighs 1 and
        // word 1 about 0.48, so the first is drawn about twice as often.
        double total = 0;
        for (std::size_t i = 0; i < size; ++i) {
            total += 1.0 / std::pow(static_cast<double>(i + 1), 1.05);
            cumulative_.push_back(total);
        }
    }

    const std::string& pick(std::mt19937_64& rng) const {
        std::uniform_real_distribution<double> u(0.0, cumulative_.back());
        const double x = u(rng);
        // x lies below the last sum, so lower_bound always lands on an entry: the first word whose
        // running sum reaches x.
        const auto it = std::lower_bound(cumulative_.begin(), cumulative_.end(), x);
        return words_[static_cast<std::size_t>(it - cumulative_.begin())];
    }

private:
    std::vector<std::string> words_;
    std::vector<double> cumulative_;
};

std::vector<std::string> make_words(const Vocabulary& v, std::mt19937_64& rng, std::size_t bytes) {
    std::vector<std::string> out;
    std::size_t n = 0;
    while (n < bytes) {
        out.push_back(v.pick(rng));
        // Counts each word's UTF-8 bytes plus one separator and stops once the target is reached,
        // so the text slightly overshoots it; a target of 0 yields no words.
        n += out.back().size() + 1;
    }
    return out;
}

// A later version: about 2% of the words replaced, inserted or removed.
std::vector<std::string> edit(const std::vector<std::string>& words, const Vocabulary& v,
                              std::mt19937_64& rng) {
    std::vector<std::string> out;
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (const auto& w : words) {
        const double r = u(rng);
        // Each branch takes about 0.7% of words: r below 0.007 drops the word, below 0.014
        // replaces it (possibly by the same word), above 0.993 keeps it and inserts a random word
        // after it.
        if (r < 0.007) {
            continue;
        }
        if (r < 0.014) {
            out.push_back(v.pick(rng));
        } else {
            out.push_back(w);
        }
        if (r > 0.993) {
            out.push_back(v.pick(rng));
        }
    }
    return out;
}

std::string join_lines(const std::vector<std::string>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        text += words[i];
        // Every twelfth word (indices 11, 23, ...) ends a sentence and a line; all others, the
        // last included, take a trailing space.
        text += (i % 12 == 11) ? ".\n" : " ";
    }
    return text;
}

void write_document(const fs::path& base, std::size_t index, const std::vector<std::string>& words,
                    bool mixed) {
    char name[64];
    // With mixed formats the index cycles txt, md, docx, pdf, e.g. index 7 gives kind 3 and the
    // name doc-00007.pdf; otherwise only txt and md alternate.
    const int kind = mixed ? static_cast<int>(index % 4) : static_cast<int>(index % 2);
    static const char* ext[] = {".txt", ".md", ".docx", ".pdf"};
    std::snprintf(name, sizeof name, "doc-%05zu%s", index, ext[kind]);
    const fs::path p = base / name;
    if (kind == 2) {
        std::vector<std::string> paragraphs;
        for (std::size_t i = 0; i < words.size(); i += 60) {
            std::string para;
            for (std::size_t k = i; k < std::min(words.size(), i + 60); ++k) {
                para += words[k] + " ";
            }
            paragraphs.push_back(para);
        }
        tramelo::testing::write_docx(p, paragraphs);
    } else if (kind == 3) {
        // PDF pages of 50 lines of 9 words, narrow enough to stay inside the page.
        std::vector<std::string> pages;
        std::string page;
        std::size_t lines = 0;
        for (std::size_t i = 0; i < words.size(); ++i) {
            page += words[i];
            if (i % 9 == 8) {
                page += "\n";
                if (++lines == 50) {
                    pages.push_back(page);
                    page.clear();
                    lines = 0;
                }
            } else {
                page += " ";
            }
        }
        // Pages hold 450 words; the remainder page is always pushed, so a word count that is a
        // multiple of 450 adds an empty last page.
        pages.push_back(page);
        tramelo::testing::write_pdf(p, pages);
    } else {
        std::ofstream(p, std::ios::binary) << join_lines(words);
    }
}

}  // namespace

std::size_t write_corpus(const fs::path& folder, const CorpusOptions& options) {
    fs::create_directories(folder);
    std::mt19937_64 rng(options.seed);
    const Vocabulary vocab(rng, options.rich_vocabulary);
    std::uniform_int_distribution<int> family_size(2, 6);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::size_t written = 0;
    // The loop ends once exactly options.documents files exist; a family reaching that limit just
    // loses its later members.
    while (written < options.documents) {
        std::vector<std::string> words = make_words(vocab, rng, options.bytes_per_document);
        // Six documents in ten belong to a family of versions; the rest stand alone.
        const std::size_t members = u(rng) < 0.6 ? static_cast<std::size_t>(family_size(rng)) : 1;
        for (std::size_t m = 0; m < members && written < options.documents; ++m) {
            write_document(folder, written++, words, options.mixed_formats);
            // Each version is an edit of the one before, not of the first, so differences grow
            // along the family.
            words = edit(words, vocab, rng);
        }
    }
    return written;
}

}  // namespace tramelo::bench
