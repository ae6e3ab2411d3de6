// How often the line of versions comes out right on generated chains of edits, read back through a whole
// analysis of real files. Each group is a text edited a little at each version, in its own folder; what
// tells the order differs by family. The rates are printed, and held to a floor.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/doc_writers.hpp"
#include "support/names.hpp"
#include "support/temp_dir.hpp"
#include "tramelo/core/analysis/pipeline.hpp"
#include "tramelo/core/analysis/version_line.hpp"

namespace tramelo::core {
namespace {

namespace fs = std::filesystem;
using tramelo::testing::TempDir;

enum class Format { txt, md, docx, pdf };

// One version as it is written to disk; `index` is its true place, 0 for the earliest.
struct Version {
    std::size_t index = 0;
    std::string stem;
    Format format = Format::txt;
    std::vector<std::string> sentences;
    // Minutes after the start of 2024-03-01 (UTC) that the document says it was saved; none for no date.
    std::optional<int> document_minute;
    // Minutes before now for the file's own date.
    int file_minutes_ago = 0;
};

// Generated texts: words made of syllables, so that every new sentence brings n-grams of its own, as an
// edit by hand does.
class Generator {
public:
    explicit Generator(unsigned seed) : rng_(seed) {}

    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    bool coin() { return below(2) == 0; }
    std::mt19937& rng() { return rng_; }

    std::string sentence() {
        static constexpr std::array<std::string_view, 40> SYLLABLES{
            "ra",  "pe",  "lo",  "mi",  "su", "ta",  "ne",  "co", "bri", "fu", "gal", "den", "tor", "vi",
            "sa",  "que", "mon", "pla", "jo", "ca",  "les", "nu", "dor", "ti", "ver", "ba",  "zo",  "pin",
            "cre", "lu",  "mar", "es",  "so", "gri", "fe",  "ol", "dan", "ri", "ho",  "tre"};
        std::string s;
        const std::size_t words = 6 + below(4);
        for (std::size_t w = 0; w < words; ++w) {
            if (w > 0) {
                s += ' ';
            }
            const std::size_t syllables = 2 + below(3);
            for (std::size_t y = 0; y < syllables; ++y) {
                s += SYLLABLES[below(SYLLABLES.size())];
            }
        }
        s += '.';
        s[0] = static_cast<char>(s[0] - 'a' + 'A');
        return s;
    }

    std::vector<std::string> text() {
        std::vector<std::string> out(36 + below(8));
        for (std::string& s : out) {
            s = sentence();
        }
        return out;
    }

    // A sentence or two rewritten, added or dropped: the next version of `text`.
    std::vector<std::string> edited(const std::vector<std::string>& before) {
        std::vector<std::string> text = before;
        // A sentence added and then dropped again makes no new version.
        while (text == before) {
            edit(text);
        }
        return text;
    }

private:
    void edit(std::vector<std::string>& text) {
        const std::size_t edits = 1 + below(2);
        for (std::size_t e = 0; e < edits; ++e) {
            const std::size_t at = below(text.size());
            switch (below(4)) {
                case 0:
                    text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), sentence());
                    break;
                case 1:
                    if (text.size() > 30) {
                        text.erase(text.begin() + static_cast<std::ptrdiff_t>(at));
                        break;
                    }
                    [[fallthrough]];
                default:
                    text[at] = sentence();
            }
        }
    }

    std::mt19937 rng_;
};

constexpr std::array<std::string_view, 6> TITLES{"Informe",       "Contrato",  "Acta de la reunion",
                                                 "Memoria anual", "Propuesta", "Plan de trabajo"};
constexpr std::array<std::string_view, 8> PEOPLE{"Ana",  "Luis",  "Marta", "Pedro",
                                                 "Sara", "Jorge", "Elena", "Tomas"};

// Names that tell the place of each of `n` versions, in one of the ways people number them.
std::vector<std::string> numbered_names(Generator& g, std::string_view title, std::size_t n) {
    std::vector<std::string> out;
    const std::size_t style = g.below(6);
    for (std::size_t i = 0; i < n; ++i) {
        std::string name(title);
        const long long number = static_cast<long long>(i + 1);
        const bool last = i + 1 == n;
        switch (style) {
            case 0:
                name = testing::numbered(name + (g.coin() ? " v" : " V"), number);
                break;
            case 1:
                name += last ? " final" : testing::numbered(" borrador ", number);
                break;
            case 2:
                name = testing::numbered(name + " rev. ", number);
                break;
            case 3:
                name = testing::numbered(name + " version ", number);
                break;
            case 4:
                // A first draft, numbered versions, then the signed one.
                name += i == 0 ? " borrador" : (last ? " definitivo" : testing::numbered(" v", number));
                break;
            default:
                name = testing::numbered(name + "_v", number);
                if (last && g.coin()) {
                    name += " FINAL";
                }
        }
        out.push_back(std::move(name));
    }
    return out;
}

// Names that tell nothing: the title and someone's name, none twice.
std::vector<std::string> neutral_names(Generator& g, std::string_view title, std::size_t n) {
    std::vector<std::string_view> people(PEOPLE.begin(), PEOPLE.end());
    std::shuffle(people.begin(), people.end(), g.rng());
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) {
        std::string name(title);
        name += ' ';
        name += people[i];
        out.push_back(std::move(name));
    }
    return out;
}

std::string two(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", n);
    return buf;
}

// 2024-03-01 plus `minute` minutes, in W3CDTF or as a PDF date, both in UTC.
std::string document_date(int minute, bool pdf) {
    const int day = 1 + minute / (24 * 60), hour = minute / 60 % 24, min = minute % 60;
    std::string out = pdf ? "D:202403" : "2024-03-";
    out += two(day);
    out += pdf ? "" : "T";
    out += two(hour);
    out += pdf ? "" : ":";
    out += two(min);
    out += pdf ? "00Z" : ":00Z";
    return out;
}

std::string joined(const std::vector<std::string>& sentences, std::string_view between) {
    std::string out;
    for (const std::string& s : sentences) {
        if (!out.empty()) {
            out += between;
        }
        out += s;
    }
    return out;
}

// The sentences as a PDF's pages show them: lines that fit the page's width, as many as fit its height.
std::vector<std::string> pdf_pages(const std::vector<std::string>& sentences) {
    constexpr std::size_t LINE_CHARS = 70, PAGE_LINES = 48;
    std::vector<std::string> pages(1);
    std::size_t lines = 0;
    std::string line;
    const auto end_line = [&] {
        if (lines == PAGE_LINES) {
            pages.emplace_back();
            lines = 0;
        }
        pages.back().append(line).append("\n");
        ++lines;
        line.clear();
    };
    for (const std::string& sentence : sentences) {
        std::size_t at = 0;
        while (at < sentence.size()) {
            const std::size_t space = sentence.find(' ', at);
            const std::string_view word = std::string_view(sentence).substr(
                at, space == std::string::npos ? std::string::npos : space - at);
            if (!line.empty() && line.size() + 1 + word.size() > LINE_CHARS) {
                end_line();
            }
            line.append(line.empty() ? "" : " ").append(word);
            at = space == std::string::npos ? sentence.size() : space + 1;
        }
        end_line();
    }
    return pages;
}

void write_version(const fs::path& folder, const Version& v) {
    // One instant for the whole test, in whole seconds as every file system keeps them: files meant to tie
    // must tie even when writing them crosses a second, as it does under a slow sanitizer build.
    static const auto now = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now());
    fs::path path = folder / v.stem;
    switch (v.format) {
        case Format::txt:
        case Format::md: {
            path += v.format == Format::txt ? ".txt" : ".md";
            std::FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            const std::string text = joined(v.sentences, "\n");
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
            break;
        }
        case Format::docx:
            path += ".docx";
            testing::write_docx_with_core(
                path, v.sentences,
                testing::docx_core_xml(v.document_minute ? document_date(*v.document_minute, false) : ""));
            break;
        case Format::pdf:
            path += ".pdf";
            testing::write_pdf_dated(path, pdf_pages(v.sentences),
                                     v.document_minute ? document_date(*v.document_minute, true) : "");
            break;
    }
    const auto when = now - std::chrono::minutes(v.file_minutes_ago);
    fs::last_write_time(path, when);
}

// The versions of one group: a chain of edits, or drafts each edited from one first version (a star).
std::vector<Version> versions(Generator& g, std::size_t n, bool star) {
    std::vector<Version> out(n);
    out[0].sentences = g.text();
    for (std::size_t i = 1; i < n; ++i) {
        out[i].sentences = g.edited(out[star ? 0 : i - 1].sentences);
    }
    for (std::size_t i = 0; i < n; ++i) {
        out[i].index = i;
    }
    return out;
}

struct Family {
    const char* name;
    // The name its rate is recorded under in the test's report.
    const char* key;
    bool has_signals;
    std::size_t groups = 0;
    std::size_t whole = 0;
    std::size_t final_right = 0;
    std::size_t order_right = 0;
    std::size_t no_final = 0;
};

// Analyses `folder`, which holds `truth` alone, and scores its line against the truth.
void score(const fs::path& folder, const std::vector<Version>& truth, Family& family) {
    AnalyzeOptions options;
    options.prefer_semantic = false;
    options.max_readers = 1;
    const AnalysisResult result = analyze(folder, DEFAULT_THRESHOLD, options);
    ++family.groups;
    if (result.groups.size() != 1 || result.groups.front().size() != truth.size()) {
        return;
    }
    ++family.whole;
    const Group& group = result.groups.front();
    if (!group.final) {
        ++family.no_final;
        EXPECT_EQ(group.final_reason, NO_FINAL_REASON);
    }
    const auto index_of = [&](const Document& d) -> std::size_t {
        for (const Version& v : truth) {
            if (fs::path(d.name()).stem().string() == v.stem) {
                return v.index;
            }
        }
        ADD_FAILURE() << "unknown member " << d.name();
        return truth.size();
    };
    if (group.final && index_of(*group.final) + 1 == truth.size()) {
        ++family.final_right;
    }
    const bool in_order =
        std::all_of(group.documents.begin(), group.documents.end(), [&](const DocumentPtr& d) {
            return d->version && static_cast<std::size_t>(*d->version) == index_of(*d) + 1;
        });
    // What went wrong is shown, for the rates to be read by.
    if (family.has_signals && !in_order) {
        std::cout << "[ misorder ] " << family.name << ": " << group.final_reason << "\n";
        for (const DocumentPtr& d : group.documents) {
            std::cout << "[ misorder ]   " << d->name() << ": version " << index_of(*d) + 1 << ", placed "
                      << d->version.value_or(0) << ", nearest "
                      << (d->nearest ? d->nearest->path.filename().string() : "-") << "\n";
        }
    }
    if (in_order) {
        ++family.order_right;
    }
}

double rate(std::size_t part, std::size_t whole) {
    return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

TEST(VersionLineAccuracy, GeneratedChainsComeOutInOrder) {
    Generator g(20240305);
    enum Kind { names_only, document_dates_only, names_against_file_dates, nothing, star_drafts, ends_named };
    std::array<Family, 6> families{{
        {"names only, one file date", "names_only", true},
        {"document dates only, file dates equal or shuffled", "document_dates_only", true},
        {"names, file dates shuffled against them", "names_against_file_dates", true},
        {"nothing tells the order", "nothing_tells", false},
        {"numbered drafts each edited from one first version", "star_drafts", true},
        {"a draft and a final named, the content orders those between", "ends_named", true},
    }};
    const std::array<std::size_t, 6> counts{70, 70, 50, 40, 40, 40};
    TempDir dir;
    std::size_t folder_number = 0;
    for (std::size_t kind = 0; kind < families.size(); ++kind) {
        for (std::size_t c = 0; c < counts[kind]; ++c) {
            const std::size_t n = 3 + g.below(5);
            std::vector<Version> truth = versions(g, n, kind == star_drafts);
            const std::string_view title = TITLES[g.below(TITLES.size())];
            const bool named = kind == names_only || kind == names_against_file_dates || kind == star_drafts;
            std::vector<std::string> stems = named ? numbered_names(g, title, n) : neutral_names(g, title, n);
            if (kind == ends_named) {
                stems.front() = std::string(title) + " borrador";
                stems.back() = std::string(title) + " final";
            }
            // The files' dates: one for all, or an order of their own that has nothing to do with the
            // versions.
            std::vector<int> file_ages(n, 90);
            if (kind == names_against_file_dates || (kind == document_dates_only && g.coin())) {
                for (std::size_t i = 0; i < n; ++i) {
                    file_ages[i] = static_cast<int>(10 * (i + 1));
                }
                std::shuffle(file_ages.begin(), file_ages.end(), g.rng());
            }
            int minute = static_cast<int>(g.below(600));
            for (std::size_t i = 0; i < n; ++i) {
                Version& v = truth[i];
                v.stem = stems[i];
                v.file_minutes_ago = file_ages[i];
                if (kind == document_dates_only) {
                    v.format = g.coin() ? Format::docx : Format::pdf;
                    v.document_minute = minute;
                    minute += 1 + static_cast<int>(g.below(3000));
                } else {
                    v.format = g.coin() ? Format::txt : Format::md;
                }
            }
            const fs::path folder = dir / testing::numbered("grupo", static_cast<long long>(++folder_number));
            fs::create_directories(folder);
            for (const Version& v : truth) {
                write_version(folder, v);
            }
            score(folder, truth, families[kind]);
            fs::remove_all(folder);
        }
    }

    std::size_t told = 0, final_right = 0, order_right = 0;
    for (const Family& f : families) {
        std::cout << "[ rates    ] " << f.name << ": " << f.groups << " groups, " << f.whole
                  << " found whole";
        if (f.has_signals) {
            std::cout << ", final right " << rate(f.final_right, f.groups) << " %, order right "
                      << rate(f.order_right, f.groups) << " %\n";
            told += f.groups;
            final_right += f.final_right;
            order_right += f.order_right;
        } else {
            std::cout << ", no final claimed in " << rate(f.no_final, f.whole) << " %\n";
        }
        if (f.has_signals) {
            ::testing::Test::RecordProperty(std::string(f.key) + "_final_right",
                                            std::to_string(rate(f.final_right, f.groups)));
            ::testing::Test::RecordProperty(std::string(f.key) + "_order_right",
                                            std::to_string(rate(f.order_right, f.groups)));
        } else {
            ::testing::Test::RecordProperty(std::string(f.key) + "_no_final",
                                            std::to_string(rate(f.no_final, f.whole)));
        }
    }
    std::cout << "[ rates    ] all groups with signals: final right " << rate(final_right, told)
              << " %, order right " << rate(order_right, told) << " %\n";
    for (const Family& f : families) {
        SCOPED_TRACE(f.name);
        // A group the comparison splits at the threshold is no line to order: the edits are light enough that
        // none should be split.
        EXPECT_EQ(f.whole, f.groups);
        if (f.has_signals) {
            EXPECT_GE(rate(f.final_right, f.groups), 95.0);
            EXPECT_GE(rate(f.order_right, f.groups), 90.0);
        } else {
            EXPECT_EQ(f.no_final, f.whole) << "a final claimed where nothing tells the order";
        }
    }
}

}  // namespace
}  // namespace tramelo::core
