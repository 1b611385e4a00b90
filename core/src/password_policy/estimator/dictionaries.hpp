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

// A trie of words, each word in at most one dictionary.
class WordTrie {
public:
    using Node = std::uint32_t;
    static constexpr Node root = 0;
    static constexpr Node none = 0xFFFFFFFFu;

    WordTrie();

    // Adds `word`. A word added again takes the later dictionary and rank.
    void add(std::u32string_view word, DictionaryEntry entry);

    // The node reached from `node` through `c`, or `none`.
    Node child(Node node, char32_t c) const noexcept;

    // The entry of the word that ends at `node`, if a word ends there.
    std::optional<DictionaryEntry> entry(Node node) const noexcept;

    bool empty() const noexcept { return nodes_.size() == 1; }

private:
    struct NodeData {
        char32_t ch;
        Node first_child;
        Node next_sibling;
        // Dictionary in the top 8 bits, rank in the low 24 bits; 0 when no word ends here.
        std::uint32_t terminal;
    };
    static constexpr std::size_t root_fanout = 128;

    Node find_or_add_child(Node node, char32_t c);

    std::vector<NodeData> nodes_;
    // Children of the root by ASCII code point, for the first step of every walk.
    std::vector<Node> root_index_;
};

// The trie of the estimator's own ranked lists, built once on first use.
const WordTrie& builtin_dictionaries();

// A trie of the context words of one call: each word lower-cased, ranked by its position
// (1 = first; a word given twice keeps the later position).
WordTrie user_dictionary(std::span<const std::u32string> words);

}  // namespace noctavel_core::password_policy::estimator
