// Cost of assessing a password, as the password screen does after every keystroke, for typical
// and hostile passwords up to and past the estimator's analysis cap; and the one-time cost of
// building the dictionaries on first use.
#include <benchmark/benchmark.h>

#include <string>

#include "noctavel_core/password_policy.hpp"
#include "password_policy/estimator/dictionaries.hpp"

namespace {

namespace pp = noctavel_core::password_policy;

std::string repeat_to(std::string_view piece, std::size_t length) {
    std::string out;
    while (out.size() < length) out += piece;
    out.resize(length);
    return out;
}

void assess(benchmark::State& state, const std::string& password) {
    pp::assess_password(password);  // the dictionaries are built before timing
    for (auto _ : state) {
        auto assessment = pp::assess_password(password);
        benchmark::DoNotOptimize(assessment);
    }
}

const std::string typical_12 = "Summer2019!x";
// A passphrase of dictionary words, names, digits and a date: many overlapping matches.
const std::string passphrase_100 = repeat_to("correct horse Battery staple 1984 michael p@ssw0rd qwerty 12/05/1990 ", 100);
// Random printable characters: few matches, long brute-force stretches.
const std::string random_100 = repeat_to("q8#Lr!Zp2@vX$7mT^kW9&yB4*dN(1sF)hG6_jC-0uE+3oA=5iR[", 100);
// Only l33t characters: the largest number of substitution sets and l33t readings.
const std::string l33t_100 = repeat_to("4@8({[<3691!|70$5+%2", 100);
// Digits only: dates, years, sequences and repeats everywhere.
const std::string digits_100 = repeat_to("1990121520240101198407", 100);
const std::string l33t_256 = repeat_to("4@8({[<3691!|70$5+%2", 256);
const std::string words_10000 = repeat_to("correct horse battery staple ", 10000);

BENCHMARK_CAPTURE(assess, typical_12, typical_12);
BENCHMARK_CAPTURE(assess, passphrase_100, passphrase_100);
BENCHMARK_CAPTURE(assess, random_100, random_100);
BENCHMARK_CAPTURE(assess, l33t_100, l33t_100);
BENCHMARK_CAPTURE(assess, digits_100, digits_100);
BENCHMARK_CAPTURE(assess, l33t_256_capped, l33t_256);
BENCHMARK_CAPTURE(assess, words_10000_capped, words_10000);

void build_dictionaries(benchmark::State& state) {
    for (auto _ : state) {
        auto trie = noctavel_core::password_policy::estimator::build_builtin_dictionaries();
        benchmark::DoNotOptimize(trie);
    }
}
BENCHMARK(build_dictionaries)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
