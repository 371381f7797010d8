#pragma once
// The command line every benchmark takes: "--smoke" asks for one short round (the tests run
// each benchmark so, to see that it still starts and finishes); a plain timed benchmark then
// takes its own whole numbers and words in order. Anything else is refused with the usage line
// and exit status 2, never run on a guess.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvolen::bench {

class Args {
  public:
    // `usage`: the arguments after the program's name, as the usage line shows them.
    Args(int argc, char** argv, std::string usage) : usage_(std::move(usage)) {
        program_ = argc > 0 ? argv[0] : "bench";
        for (int i = 1; i < argc; ++i) {
            const std::string_view a = argv[i];
            if (a == "--smoke")
                smoke_ = true;
            else if (a == "--help" || a == "-h" || (a.size() > 1 && a[0] == '-' && !isNumber(a)))
                bad_ = true;
            else
                positional_.emplace_back(a);
        }
    }

    bool smoke() const { return smoke_; }

    // The `n`-th positional argument (from 0) as a whole number of at least `min`; `fallback`
    // when it is absent. Another text makes the command line bad.
    int number(size_t n, int fallback, int min = 1) {
        used_ = std::max(used_, n + 1);
        if (n >= positional_.size()) return fallback;
        const std::string& a = positional_[n];
        if (!isNumber(a)) {
            bad_ = true;
            return fallback;
        }
        const long v = std::strtol(a.c_str(), nullptr, 10);
        if (v < min || v > 100000000) {
            bad_ = true;
            return fallback;
        }
        return static_cast<int>(v);
    }
    // The `n`-th positional argument when it is one of `allowed`; `fallback` when it is absent.
    std::string word(size_t n, const std::string& fallback, const std::vector<std::string>& allowed) {
        used_ = std::max(used_, n + 1);
        if (n >= positional_.size()) return fallback;
        for (const auto& w : allowed)
            if (positional_[n] == w) return w;
        bad_ = true;
        return fallback;
    }

    // After every number() and word(): false (with the usage line on stderr) when an argument was
    // not understood or one too many was given.
    bool ok() const {
        if (!bad_ && positional_.size() <= used_) return true;
        std::fprintf(stderr, "usage: %s [--smoke] %s\n", program_.c_str(), usage_.c_str());
        return false;
    }

  private:
    static bool isNumber(std::string_view a) {
        if (a.starts_with('-')) a.remove_prefix(1);
        if (a.empty()) return false;
        for (char c : a)
            if (c < '0' || c > '9') return false;
        return true;
    }

    std::string program_, usage_;
    std::vector<std::string> positional_;
    size_t used_ = 0;
    bool smoke_ = false;
    bool bad_ = false;
};

}  // namespace tarvolen::bench
