// Agreement of the estimator with the reference implementation of the algorithm it follows:
// data/estimator_oracle.tsv holds the scores and feedback kinds that zxcvbn 4.4.2 gives for a
// few hundred varied passwords (tools/zxcvbn-data/oracle.js, reference year 2025). The estimator
// must agree on the score and the warning kind for nearly all of them; every row where it does
// not is printed, with the matches it chose, so a change in agreement is easy to explain.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "password_policy/estimator/estimator.hpp"
#include "password_policy/estimator/scoring.hpp"
#include "password_policy/estimator/text.hpp"

namespace estimator = noctavel_core::password_policy::estimator;

namespace {

// Checks the estimator row by row against a tab-separated table of reference results. load_table
// cuts and unescapes the rows, then the test estimates each password with its row's context words
// and turns the feedback back into the table's spelling, so that plain string comparison decides.
// Rows that differ are analysed a second time by describe_sequence, for the printed report alone.
// Once the table is loaded, the share of equal scores and the share of equal scores with equal
// warnings decide the result; agreement on suggestions and guesses is just printed.
constexpr int reference_year = 2025;  // the year the table was generated with
// With the smallest table accepted, 300 rows, this leaves room for 9 rows that differ: 291 / 300
// is exactly 0.97.
constexpr double required_agreement = 0.97;

struct Row {
    int score;
    double guesses_log10;
    std::string warning;      // kind name, or "-"
    std::string suggestions;  // comma-separated kind names, or "-"
    std::vector<std::string> context;
    std::string password;
    // Position in the file with blank and comment lines counted, so a reported row can be found in
    // an editor.
    int line;
};

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    // getline yields no part for the empty text after a final separator, so it is added here:
    // "a\t" gives "a" and "". Without it a row whose last cell is empty would come out one cell
    // short. Empty text still gives no parts.
    if (!text.empty() && text.back() == separator) parts.emplace_back();
    return parts;
}

std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t k = 0; k < text.size(); ++k) {
        // A backslash that ends the text has nothing to escape and is kept as it is.
        if (text[k] != '\\' || k + 1 == text.size()) {
            out.push_back(text[k]);
            continue;
        }
        const char c = text[++k];
        // Any other escaped character stands for itself, which is how a doubled backslash becomes
        // a single one.
        out.push_back(c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c);
    }
    return out;
}

std::vector<Row> load_table() {
    std::ifstream in(std::string(NOCTAVEL_TEST_DATA) + "/estimator_oracle.tsv");
    std::vector<Row> rows;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        const auto cells = split(line, '\t');
        if (cells.size() != 6) {
            // A malformed row fails the test without stopping it, so the remaining rows are still
            // loaded and compared.
            ADD_FAILURE() << "line " << number << " has " << cells.size() << " cells";
            continue;
        }
        // Aggregate initialisation follows the field order of Row, so the two must change
        // together. The context stays empty unless the next line finds something other than "-".
        Row row{std::stoi(cells[0]), std::stod(cells[1]), cells[2], cells[3], {}, unescape(cells[5]), number};
        if (cells[4] != "-") row.context = split(cells[4], '|');
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string warning_name(const estimator::Estimate& e) {
    // No feedback at all and feedback without a warning both become "-", the table's mark for
    // none.
    if (!e.feedback || !e.feedback->warning) return "-";
    return std::string(estimator::kind_name(*e.feedback->warning));
}

std::string suggestion_names(const estimator::Estimate& e) {
    std::string out;
    if (e.feedback) {
        // The names keep the estimator's order, so the same suggestions in another order count as
        // a difference.
        for (auto s : e.feedback->suggestions) {
            if (!out.empty()) out += ',';
            out += estimator::kind_name(s);
        }
    }
    return out.empty() ? "-" : out;
}

std::string describe_sequence(const Row& row) {
    std::vector<std::u32string> words;
    for (const auto& w : row.context) words.push_back(estimator::decode_utf8(w));
    const auto user = estimator::user_dictionary(words);
    // The same cap on code points and the same year as in the estimate keep the printed matches
    // comparable with the result they explain.
    const std::u32string text = estimator::decode_utf8(row.password, estimator::max_analysed_code_points);
    const auto analysis = estimator::analyse(text, {&user, reference_year});
    // Indexed by the numeric value of Pattern, so the order here must follow that enum.
    static constexpr const char* names[] = {"dictionary", "spatial", "repeat", "sequence", "year", "date", "bruteforce"};
    std::ostringstream out;
    for (const auto& m : analysis.sequence) {
        out << " [" << names[static_cast<int>(m.pattern)] << " " << m.i << "-" << m.j;
        if (m.pattern == estimator::Pattern::Dictionary) {
            out << " " << estimator::dictionary_name(m.dictionary) << " rank " << m.rank << (m.l33t ? " l33t" : "")
                << (m.reversed ? " reversed" : "");
        }
        out << " log10 " << std::fixed << std::setprecision(2) << std::log10(m.guesses) << "]";
    }
    return out.str();
}

TEST(EstimatorOracle, AgreesWithTheReferenceOnScoresAndWarnings) {
    const auto rows = load_table();
    // Also stops the test when the table could not be opened, since load_table then returns no
    // rows and the shares below would divide by zero.
    ASSERT_GE(rows.size(), 300u);

    std::size_t same_score = 0;
    std::size_t same_score_and_warning = 0;
    std::size_t same_suggestions = 0;
    std::size_t same_guesses = 0;  // log10(guesses) within 0.001 of the table's
    std::ostringstream guess_report;
    std::ostringstream report;
    for (const Row& row : rows) {
        const auto e = estimator::estimate(row.password, row.context, reference_year);
        const bool score_ok = e.score == row.score;
        const bool warning_ok = warning_name(e) == row.warning;
        same_score += score_ok;
        same_score_and_warning += score_ok && warning_ok;
        same_suggestions += suggestion_names(e) == row.suggestions;
        // A difference of 0.001 in log10 allows the guess counts to be about 0.23 % apart.
        if (std::abs(std::log10(e.guesses) - row.guesses_log10) <= 0.001) {
            ++same_guesses;
        } else if (score_ok && warning_ok) {
            guess_report << "  (guesses only) line " << row.line << " \"" << row.password << "\": log10 "
                         << row.guesses_log10 << " vs " << std::log10(e.guesses) << describe_sequence(row) << "\n";
        }
        // Complements the branch above: a row goes into one report at most, and differing guesses
        // alone never land in this one.
        if (!score_ok || !warning_ok) {
            report << "  line " << row.line << " \"" << row.password << "\": expected score " << row.score << " "
                   << row.warning << " (log10 " << row.guesses_log10 << "), got " << int{e.score} << " "
                   << warning_name(e) << " (log10 " << std::fixed << std::setprecision(4) << std::log10(e.guesses)
                   << ")" << describe_sequence(row) << "\n";
        }
    }
    const auto share = [&](std::size_t n) { return static_cast<double>(n) / static_cast<double>(rows.size()); };
    std::cout << "estimator agreement over " << rows.size() << " passwords: score " << same_score << " ("
              << share(same_score) * 100 << " %), score and warning " << same_score_and_warning << " ("
              << share(same_score_and_warning) * 100 << " %), suggestions " << same_suggestions << " ("
              << share(same_suggestions) * 100 << " %), guesses " << same_guesses << " ("
              << share(same_guesses) * 100 << " %)\n"
              << report.str() << guess_report.str();
    // The second share cannot exceed the first; checking both shows whether scores or just
    // warnings drifted.
    EXPECT_GE(share(same_score), required_agreement);
    EXPECT_GE(share(same_score_and_warning), required_agreement);
}

}  // namespace
