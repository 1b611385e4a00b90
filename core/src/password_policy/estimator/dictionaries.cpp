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

WordTrie::WordTrie()
    : label_{0}, first_child_{1}, child_count_{0}, terminal_{0}, root_index_(root_fanout, none) {}

WordTrie::Builder::Builder(std::size_t expected_nodes) : dense_(1) {
    links_.reserve(expected_nodes + 1);
    dense_slot_.reserve(expected_nodes + 1);
    links_.push_back({0, none, none, 0});
    dense_slot_.push_back(0);
    dense_[0].fill(none);
}

WordTrie::Node WordTrie::Builder::find_or_add(Node node, char32_t c, std::size_t level) {
    const std::uint32_t slot = dense_slot_[node];
    const bool dense = slot != no_slot && c < root_fanout;
    if (dense && dense_[slot][c] != none) return dense_[slot][c];
    Node k = links_[node].first_child;
    Node previous = none;
    while (k != none && links_[k].ch != c) {
        previous = k;
        k = links_[k].next_sibling;
    }
    if (k != none) return k;

    k = static_cast<Node>(links_.size());
    links_.push_back({c, none, none, 0});
    // Appended, so that children keep the order of first use (the most common first).
    if (previous == none) {
        links_[node].first_child = k;
    } else {
        links_[previous].next_sibling = k;
    }
    dense_slot_.push_back(no_slot);
    if (level + 1 < dense_levels) {
        dense_slot_[k] = static_cast<std::uint32_t>(dense_.size());
        dense_.emplace_back().fill(none);
    }
    if (dense) dense_[slot][c] = k;
    return k;
}

void WordTrie::Builder::add(std::u32string_view word, DictionaryEntry entry) {
    if (word.empty()) return;
    Node node = root;
    for (std::size_t level = 0; level < word.size(); ++level) node = find_or_add(node, word[level], level);
    links_[node].terminal = (static_cast<std::uint32_t>(entry.dictionary) << 24) | (entry.rank & 0xFFFFFFu);
}

WordTrie WordTrie::Builder::finish() const {
    WordTrie trie;
    const std::size_t n = links_.size();
    trie.label_.resize(n);
    trie.first_child_.resize(n);
    trie.child_count_.resize(n);
    trie.terminal_.resize(n);

    // Breadth-first: queue[k] is the builder's node that becomes node k.
    std::vector<Node> queue{root};
    queue.reserve(n);
    trie.label_[0] = 0;
    trie.terminal_[0] = links_[root].terminal;
    for (std::size_t k = 0; k < queue.size(); ++k) {
        const Link& link = links_[queue[k]];
        trie.first_child_[k] = static_cast<std::uint32_t>(queue.size());
        std::uint32_t count = 0;
        for (Node c = link.first_child; c != none; c = links_[c].next_sibling) {
            const auto placed = static_cast<Node>(queue.size());
            queue.push_back(c);
            trie.label_[placed] = links_[c].ch;
            trie.terminal_[placed] = links_[c].terminal;
            if (k == 0 && links_[c].ch < root_fanout) trie.root_index_[links_[c].ch] = placed;
            ++count;
        }
        trie.child_count_[k] = count;
    }
    return trie;
}

WordTrie build_builtin_dictionaries() {
    WordTrie::Builder built(240000);  // the lists make about 234,000 nodes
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
        return built.finish();
}

const WordTrie& builtin_dictionaries() {
    static const WordTrie trie = build_builtin_dictionaries();
    return trie;
}

WordTrie user_dictionary(std::span<const std::u32string> words) {
    WordTrie::Builder trie;
    std::uint32_t rank = 0;
    for (const std::u32string& word : words) {
        ++rank;
        trie.add(to_lower(word), {DictionaryId::UserInputs, rank});
    }
    return trie.finish();
}

}  // namespace noctavel_core::password_policy::estimator
