// The variables of a matrix-definition program. Every identifier is entered the moment the
// scanner reads it; the parser and the evaluator refer to a variable only through its entry,
// whose address stays fixed until free_symbols(), so a tree node holds the variable itself.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qv {

struct symbol_entry {
    symbol_entry* next = nullptr; // the entry created before this one
    std::string name;             // compared byte by byte: DIM and dim are two variables
    int is_set = 0;               // 1 once the program (or the driver, for DIM) assigned it
    double value = 0.0;
};

class symbol_table {
public:
    symbol_table() = default;
    symbol_table(const symbol_table&) = delete;
    symbol_table& operator=(const symbol_table&) = delete;

    // The entry named `name` (found through a hash of the name, so a lookup costs the same
    // however many variables there are); a missing one is created (unset, 0.0) at the head of
    // the list. Throws std::bad_alloc when no entry can be made.
    symbol_entry* lookup_symbol(std::string_view name);
    // Releases every entry; the table is empty afterwards.
    void free_symbols();

    symbol_entry* head() const { return head_; }
    std::size_t size() const { return entries_.size(); }

private:
    std::deque<symbol_entry> entries_; // a deque keeps the addresses of the entries fixed
    // The entries by name; the keys view the entries' own names, which never move.
    std::unordered_map<std::string_view, symbol_entry*> index_;
    symbol_entry* head_ = nullptr;
};

} // namespace qv
