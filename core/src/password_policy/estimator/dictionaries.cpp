#include "password_policy/estimator/dictionaries.hpp"

#include "password_policy/estimator/data.hpp"
#include "password_policy/estimator/text.hpp"

namespace noctavel_core::password_policy::estimator {

std::string_view dictionary_name(DictionaryId id) noexcept {
    switch (id) {
    case DictionaryId::Passwords: return "passwords";
    case DictionaryId::EnglishWikipedia: return "english_wikipedia";
    case DictionaryId::FemaleNames: return "female_names";
    case DictionaryId::Surnames: return "surnames";
    case DictionaryId::UsTvAndFilm: return "us_tv_and_film";
    case DictionaryId::MaleNames: return "male_names";
    case DictionaryId::UserInputs: return "user_inputs";
    }
    return "?";
}

WordTrie::WordTrie() : nodes_{{0, none, none, 0}}, root_index_(root_fanout, none) {}

WordTrie::Node WordTrie::find_or_add_child(Node node, char32_t c) {
    if (node == root && c < root_fanout && root_index_[c] != none) return root_index_[c];
    Node* link = &nodes_[node].first_child;
    while (*link != none) {
        if (nodes_[*link].ch == c) return *link;
        link = &nodes_[*link].next_sibling;
    }
    const auto added = static_cast<Node>(nodes_.size());
    *link = added;  // taken before the push: the push may move the nodes
    nodes_.push_back({c, none, none, 0});
    if (node == root && c < root_fanout) root_index_[c] = added;
    return added;
}

void WordTrie::add(std::u32string_view word, DictionaryEntry entry) {
    if (word.empty()) return;
    Node node = root;
    for (char32_t c : word) node = find_or_add_child(node, c);
    nodes_[node].terminal = (static_cast<std::uint32_t>(entry.dictionary) << 24) | (entry.rank & 0xFFFFFFu);
}

WordTrie::Node WordTrie::child(Node node, char32_t c) const noexcept {
    if (node == root && c < root_fanout) return root_index_[c];
    for (Node k = nodes_[node].first_child; k != none; k = nodes_[k].next_sibling) {
        if (nodes_[k].ch == c) return k;
    }
    return none;
}

std::optional<DictionaryEntry> WordTrie::entry(Node node) const noexcept {
    const std::uint32_t t = nodes_[node].terminal;
    if (t == 0) return std::nullopt;
    return DictionaryEntry{static_cast<DictionaryId>(t >> 24), t & 0xFFFFFFu};
}

const WordTrie& builtin_dictionaries() {
    static const WordTrie trie = [] {
        WordTrie built;
        std::u32string word;
        for (std::size_t list = 0; list < data::frequency_lists.size(); ++list) {
            const auto id = static_cast<DictionaryId>(list);
            std::uint32_t rank = 0;
            for (std::string_view chunk : data::frequency_lists[list].chunks) {
                std::size_t start = 0;
                while (start <= chunk.size()) {
                    std::size_t end = chunk.find(',', start);
                    if (end == std::string_view::npos) end = chunk.size();
                    word.clear();
                    for (char c : chunk.substr(start, end - start)) word.push_back(static_cast<char32_t>(c));
                    built.add(word, {id, ++rank});
                    start = end + 1;
                }
            }
        }
        return built;
    }();
    return trie;
}

WordTrie user_dictionary(std::span<const std::u32string> words) {
    WordTrie trie;
    std::uint32_t rank = 0;
    for (const std::u32string& word : words) {
        ++rank;
        trie.add(to_lower(word), {DictionaryId::UserInputs, rank});
    }
    return trie;
}

}  // namespace noctavel_core::password_policy::estimator
