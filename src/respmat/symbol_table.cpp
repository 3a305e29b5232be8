#include "respmat/symbol_table.h"

namespace qv {

symbol_entry* symbol_table::lookup_symbol(std::string_view name) {
    if (const auto found = index_.find(name); found != index_.end()) return found->second;
    symbol_entry& e = entries_.emplace_back();
    try {
        e.name = std::string(name);
        index_.emplace(std::string_view(e.name), &e);
    } catch (...) {
        entries_.pop_back(); // no half-made entry stays behind
        throw;
    }
    e.next = head_;
    head_ = &e;
    return &e;
}

void symbol_table::free_symbols() {
    index_.clear();
    entries_.clear();
    head_ = nullptr;
}

} // namespace qv
