/*
 * Builds compact tries that map a word to its dictionary and rank. The built-in lists are split,
 * sorted and placed level by level, while user words go through a linked builder that needs no
 * order and is then flattened. Both paths give the same layout: parallel arrays in breadth-first
 * order, where a node's children are consecutive and are described by a first index and a count. A
 * separate index leads straight from the root to children with small character codes. The built-in
 * trie is made once and shared.
 */
#include "password_policy/estimator/dictionaries.hpp"

#include <algorithm>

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

// Starts with the root alone. Its first child index, 1, lies past the end, but the child count of
// 0 means there is nothing to follow. A terminal of 0 marks a node where no word ends.
WordTrie::WordTrie()
    : label_{0}, first_child_{1}, child_count_{0}, terminal_{0}, root_index_(root_fanout, none) {}

WordTrie::Builder::Builder() : links_{{0, none, none, 0}} {}

// Walks the word from the root, following the sibling list at each node and appending a link when
// no character matches. "car" then "cat" share the nodes for "c" and "a". Nodes are held by index
// because `push_back` may move the links. Adding a word again replaces its entry.
void WordTrie::Builder::add(std::u32string_view word, DictionaryEntry entry) {
    if (word.empty()) return;
    Node node = root;
    for (char32_t c : word) {
        Node k = links_[node].first_child;
        Node previous = none;
        while (k != none && links_[k].ch != c) {
            previous = k;
            k = links_[k].next_sibling;
        }
        if (k == none) {
            k = static_cast<Node>(links_.size());
            links_.push_back({c, none, none, 0});
            if (previous == none) {
                links_[node].first_child = k;
            } else {
                links_[previous].next_sibling = k;
            }
        }
        node = k;
    }
    // The dictionary sits in the top 8 bits and the rank in the lower 24: dictionary 2 with rank 5
    // becomes 0x02000005. Ranks begin at 1, which keeps the value apart from 0, "no word", even
    // for dictionary 0.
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
        // The children of node k are appended next, so the queue's present size is the index of
        // the first. For "ab", "ac" and "b", the root's children are 1 and 2; at node 1 the size
        // is 3, so its children become 3 and 4.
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

// Words must come sorted, so that those with a common prefix are neighbours; empty ones are
// skipped. For "car", "cart", "cat" the shared lengths are 0, 3 and 2, giving 3 + 1 + 1 = 5 new
// nodes. Equal texts land on one node, and the last entry stands.
WordTrie WordTrie::from_sorted(std::span<const SortedWord> words) {
    WordTrie trie;
    // Each word still to place: its text, how many leading characters it shares with the word
    // before it, and its node at the level last placed. A word opens a node at level d exactly
    // when it shares fewer than d characters with the word before it; the nodes of level d are
    // then the distinct d-character prefixes in order, so the children of a node are neighbours.
    struct Pending {
        std::string_view text;
        std::uint32_t terminal;
        std::uint32_t shared;
        Node node;
    };
    std::vector<Pending> pending;
    pending.reserve(words.size());
    std::size_t new_nodes = 0;  // one per character not shared with the word before
    std::string_view previous;
    for (const SortedWord& w : words) {
        if (w.text.empty()) continue;
        std::uint32_t shared = 0;
        while (shared < w.text.size() && shared < previous.size() && w.text[shared] == previous[shared]) ++shared;
        const std::uint32_t terminal =
            (static_cast<std::uint32_t>(w.entry.dictionary) << 24) | (w.entry.rank & 0xFFFFFFu);
        if (pending.empty()) shared = 0;
        pending.push_back({w.text, terminal, shared, root});
        new_nodes += w.text.size() - shared;
        previous = w.text;
    }
    trie.label_.reserve(1 + new_nodes);
    trie.first_child_.reserve(1 + new_nodes);
    trie.child_count_.reserve(1 + new_nodes);
    trie.terminal_.reserve(1 + new_nodes);

    for (std::uint32_t d = 1; !pending.empty(); ++d) {
        Node last = none;
        std::size_t kept = 0;
        // A word that ends here leaves the list; the next word then shares with the one before
        // it at most what it shared with the word that left.
        std::uint32_t carried = 0xFFFFFFFFu;
        for (Pending& p : pending) {
            if (p.shared < d) {
                last = static_cast<Node>(trie.label_.size());
                // Goes through `unsigned char` so that a byte above 127 does not become a huge
                // code by sign extension.
                const auto c = static_cast<char32_t>(static_cast<unsigned char>(p.text[d - 1]));
                trie.label_.push_back(c);
                trie.first_child_.push_back(0);
                trie.child_count_.push_back(0);
                trie.terminal_.push_back(0);
                // `p.node` is still the parent here. The first child to arrive sets the index;
                // later ones follow it directly, because the parent's words are neighbours in the
                // list.
                if (trie.child_count_[p.node]++ == 0) trie.first_child_[p.node] = last;
                if (p.node == root && c < root_fanout) trie.root_index_[c] = last;
            }
            p.node = last;
            if (p.text.size() == d) {
                trie.terminal_[last] = p.terminal;
                carried = std::min(carried, p.shared);
            } else {
                // In the example, "car" leaves at level 3 with a shared length of 0, so "cart"
                // drops from 3 to 0 and opens its own node at level 4. The first word left in the
                // list thus has 0 and sets `last` before it is used.
                p.shared = std::min(p.shared, carried);
                carried = 0xFFFFFFFFu;
                pending[kept++] = p;
            }
        }
        pending.resize(kept);
    }
    return trie;
}

WordTrie build_builtin_dictionaries() {
    std::vector<WordTrie::SortedWord> words;
    for (std::size_t list = 0; list < data::frequency_lists.size(); ++list) {
        // The list's position becomes its id, so the enumeration must keep the order of
        // `frequency_lists`.
        const auto id = static_cast<DictionaryId>(list);
        std::uint32_t rank = 0;
        for (std::string_view chunk : data::frequency_lists[list].chunks) {
            std::size_t start = 0;
            while (start <= chunk.size()) {
                std::size_t end = chunk.find(',', start);
                if (end == std::string_view::npos) end = chunk.size();
                // Ranks run on across the chunks of one list: "a,b" followed by "c" gives 1, 2 and
                // 3. Words must not be empty, as `bucket_of` reads the first character.
                words.push_back({chunk.substr(start, end - start), {id, ++rank}});
                start = end + 1;
            }
        }
    }
    // Spread by the first two characters, then sort each bucket: little is left to compare.
    constexpr std::size_t fanout = 128;
    // "ab" goes to 97 * 128 + 98 = 12514 and "a" alone to 12416, so for ASCII words bucket order
    // agrees with text order.
    const auto bucket_of = [](std::string_view w) {
        const auto c0 = static_cast<unsigned char>(w[0]) & 0x7Fu;
        const auto c1 = w.size() > 1 ? static_cast<unsigned char>(w[1]) & 0x7Fu : 0u;
        return c0 * fanout + c1;
    };
    std::vector<std::size_t> start(fanout * fanout + 1, 0);
    // Counts go one slot ahead so that the running sum turns them into start positions: buckets of
    // 2 and 3 words give 0, 2, 5. `fill` advances as words are placed, while `start` keeps the
    // bounds for sorting.
    for (const auto& w : words) ++start[bucket_of(w.text) + 1];
    for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
    std::vector<WordTrie::SortedWord> sorted(words.size());
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (const auto& w : words) sorted[fill[bucket_of(w.text)]++] = w;
    for (std::size_t b = 0; b + 1 < start.size(); ++b) {
        std::sort(sorted.begin() + static_cast<std::ptrdiff_t>(start[b]),
                  sorted.begin() + static_cast<std::ptrdiff_t>(start[b + 1]),
                  [](const WordTrie::SortedWord& x, const WordTrie::SortedWord& y) { return x.text < y.text; });
    }
    return WordTrie::from_sorted(sorted);
}

// The first call pays for the build; initialisation of a local static is thread-safe, and later
// calls return the same trie.
const WordTrie& builtin_dictionaries() {
    static const WordTrie trie = build_builtin_dictionaries();
    return trie;
}

WordTrie user_dictionary(std::span<const std::u32string> words) {
    WordTrie::Builder trie;
    std::uint32_t rank = 0;
    for (const std::u32string& word : words) {
        // The rank is the position in the caller's list, counted even for an empty word that `add`
        // ignores: {"", "Bob"} stores "bob" with rank 2.
        ++rank;
        trie.add(to_lower(word), {DictionaryId::UserInputs, rank});
    }
    return trie.finish();
}

}  // namespace noctavel_core::password_policy::estimator
