// Times the word-level comparison of two documents (--diff) and prints the figures, with the peak resident
// memory of each run: two versions of about a megabyte with a few edits, and two unrelated texts of that
// size. Usage: diff_bench [A.txt B.txt]  (without texts: the machine's manual pages, rendered with
// `MANWIDTH=80 man -l PAGE | col -b`, make them)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "tramelo/core/analysis/comparison.hpp"
#include "tramelo/core/readers/extract.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tramelo;

namespace {

constexpr std::size_t TARGET_BYTES = std::size_t{1} << 20;

std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buf[65536];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) {
            out.append(buf, n);
        }
        ::pclose(pipe);
    }
    return out;
}

std::string shell_quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

// About `bytes` of rendered manual pages, taking every `stride`-th page from `first` on, so that two calls
// with different `first` read different pages.
std::string manual_text(std::size_t first, std::size_t stride, std::size_t bytes) {
    std::vector<fs::path> pages;
    for (const auto& entry : fs::directory_iterator("/usr/share/man/man1")) {
        pages.push_back(entry.path());
    }
    std::sort(pages.begin(), pages.end());
    std::string text;
    for (std::size_t k = first; k < pages.size() && text.size() < bytes; k += stride) {
        text += command_output("MANWIDTH=80 man -l " + shell_quoted(pages[k].string()) + " 2>/dev/null | col -b");
        text += "\n\n";
    }
    text.resize(std::min(text.size(), bytes));
    return text;
}

// A few edits a person makes to a document: words replaced, a paragraph added and one taken out.
std::string edited(std::string text) {
    std::mt19937 random(11);
    for (int k = 0; k < 8; ++k) {
        const std::size_t at = text.find(' ', random() % text.size());
        if (at != std::string::npos) {
            text.insert(at, " palabra-nueva");
        }
    }
    const std::size_t para = text.find("\n\n", text.size() / 3);
    if (para != std::string::npos) {
        text.insert(para, "\n\nUn párrafo entero que la versión anterior no tenía, con varias palabras.\n\n");
    }
    const std::size_t from = text.find("\n\n", 2 * text.size() / 3);
    const std::size_t to = from == std::string::npos ? from : text.find("\n\n", from + 2);
    if (to != std::string::npos) {
        text.erase(from, to - from);
    }
    return text;
}

void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

long peak_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs `work` in a child process, so that the peak memory printed is the comparison's alone.
void in_child(const std::function<void()>& work) {
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        work();
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
}

void measure(const char* name, const fs::path& a, const fs::path& b) {
    in_child([&] {
        const std::string text_a = core::extract_text(a);
        const std::string text_b = core::extract_text(b);
        const long before = peak_kib();
        Clock::time_point start = Clock::now();
        const core::Comparison c = core::compare_texts(text_a, core::layout_of(a), text_b, core::layout_of(b));
        const double compare = std::chrono::duration<double>(Clock::now() - start).count();
        const long peak = peak_kib();
        start = Clock::now();
        const core::Comparison again = core::compare_documents(a, b);
        const double with_reading = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("%-22s %7.2f MB %7.2f MB %9zu %9zu %8.3f s %8.3f s %7.1f MB %6.4f %s\n", name,
                    static_cast<double>(text_a.size()) / 1e6, static_cast<double>(text_b.size()) / 1e6,
                    c.words_a, c.added_words + c.removed_words, compare, with_reading,
                    static_cast<double>(peak - before) / 1024.0, c.similarity, c.exact ? "complete" : "capped");
        (void)again;
    });
}

}  // namespace

int main(int argc, char** argv) {
    testing::TempDir dir;
    fs::path a;
    fs::path b;
    if (argc == 3) {
        a = argv[1];
        b = argv[2];
    } else {
        std::printf("Rendering about 2 MB of manual pages from /usr/share/man/man1…\n");
        const std::string one = manual_text(0, 2, TARGET_BYTES);
        const std::string other = manual_text(1, 2, TARGET_BYTES);
        write(dir / "a.txt", one);
        write(dir / "a-editado.txt", edited(one));
        write(dir / "otro.txt", other);
    }
    std::printf("%-22s %10s %10s %9s %9s %10s %10s %10s %6s\n", "case", "A", "B", "words A", "changed", "compare",
                "+reading", "peak +mem", "simil.");
    std::printf("(compare: text in memory; +reading: both files read by their readers, then compared)\n");
    if (argc == 3) {
        measure("given texts", a, b);
    } else {
        measure("few edits", dir / "a.txt", dir / "a-editado.txt");
        measure("unrelated", dir / "a.txt", dir / "otro.txt");
        measure("identical", dir / "a.txt", dir / "a.txt");
    }
    return 0;
}
