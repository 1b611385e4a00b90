// Ranked dictionaries of the estimator, held in a trie so that every dictionary word
// starting at one position of a password is found in one walk.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace noctavel_core::password_policy::estimator {

// The dictionaries in the order in which their matches are listed. The first six come with the
// estimator's data; the last holds the context words of one call.
enum class DictionaryId : std::uint8_t {
    Passwords,
    EnglishWikipedia,
    FemaleNames,
    Surnames,
    UsTvAndFilm,
    MaleNames,
    UserInputs,
};

std::string_view dictionary_name(DictionaryId id) noexcept;

// A word found in a dictionary: the dictionary and the word's rank there (1 = most common).
struct DictionaryEntry {
    DictionaryId dictionary;
    std::uint32_t rank;
};

// A trie of words, each word in at most one dictionary. It is built by a `WordTrie::Builder`
// and then laid out with the children of every node side by side, for fast walks.
class WordTrie {
public:
    using Node = std::uint32_t;
    static constexpr Node root = 0;
    static constexpr Node none = 0xFFFFFFFFu;

    // Builds a trie word by word, for short lists such as the context words of one call.
    class Builder {
    public:
        Builder();
        // Adds `word`. A word added again takes the later dictionary and rank.
        void add(std::u32string_view word, DictionaryEntry entry);
        WordTrie finish() const;

    private:
        struct Link {
            char32_t ch;
            Node first_child;
            Node next_sibling;
            std::uint32_t terminal;
        };
        std::vector<Link> links_;
    };

    // An empty trie.
    WordTrie();

    // A word of a list already sorted: ASCII text, no word twice.
    struct SortedWord {
        std::string_view text;
        DictionaryEntry entry;
    };
    // The trie of `words`, which must be in lexicographic order; built level by level in
    // sequential passes, much faster than a Builder for large lists.
    static WordTrie from_sorted(std::span<const SortedWord> words);

    // The node reached from `node` through `c`, or `none`.
    Node child(Node node, char32_t c) const noexcept {
        if (node == root && c < root_fanout) return root_index_[c];
        const std::uint32_t first = first_child_[node];
        const std::uint32_t last = first + child_count_[node];
        for (std::uint32_t k = first; k < last; ++k) {
            if (label_[k] == c) return k;
        }
        return none;
    }

    // The entry of the word that ends at `node`, if a word ends there.
    std::optional<DictionaryEntry> entry(Node node) const noexcept {
        const std::uint32_t t = terminal_[node];
        if (t == 0) return std::nullopt;
        return DictionaryEntry{static_cast<DictionaryId>(t >> 24), t & 0xFFFFFFu};
    }

    bool empty() const noexcept { return label_.size() <= 1; }

private:
    static constexpr std::size_t root_fanout = 128;
    friend class Builder;

    // Per node, in breadth-first order (so that the children of a node are consecutive): the
    // character leading to it, its first child, its number of children, and the dictionary (top 8
    // bits) and rank (low 24 bits) of the word ending there, 0 when none does.
    std::vector<char32_t> label_;
    std::vector<std::uint32_t> first_child_;
    std::vector<std::uint32_t> child_count_;
    std::vector<std::uint32_t> terminal_;
    // Children of the root by ASCII code point, for the first step of every walk.
    std::vector<Node> root_index_;
};

// The trie of the estimator's own ranked lists, built once on first use.
const WordTrie& builtin_dictionaries();

// Builds that trie afresh (what the first use costs).
WordTrie build_builtin_dictionaries();

// A trie of the context words of one call: each word lower-cased, ranked by its position
// (1 = first; a word given twice keeps the later position).
WordTrie user_dictionary(std::span<const std::u32string> words);

}  // namespace noctavel_core::password_policy::estimator
