#include "respmat/symbol_table.h"

namespace qv {

symbol_entry* symbol_table::lookup_symbol(std::string_view name) {
    for (symbol_entry* e = head_; e != nullptr; e = e->next) {
        if (e->name == name) return e;
    }
    std::string copy(name);
    symbol_entry& e = entries_.emplace_back();
    e.name = std::move(copy);
    e.next = head_;
    head_ = &e;
    return &e;
}

void symbol_table::free_symbols() {
    entries_.clear();
    head_ = nullptr;
}

} // namespace qv
