// The scanner of the matrix-definition language: a longest-match tokenizer over the bytes of a
// stream, generated from language_scanner.l. Each scanner object has its own state, so two
// parses never share a buffer, a line count or a symbol table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "respmat/program_tree.h"
#include "respmat/symbol_table.h"

namespace qv {

class language_scanner {
public:
    // Identifiers are entered into `symbols`, which must outlive the scanner.
    explicit language_scanner(symbol_table& symbols);
    ~language_scanner();
    language_scanner(const language_scanner&) = delete;
    language_scanner& operator=(const language_scanner&) = delete;

    // Makes `input` the stream of the next parse and re-arms the scanner: the next token is
    // read from the stream's current position.
    void set_input(std::FILE* input);

    // The next token code. Sets value.number for NUMBER and value.symbol for IDENT; 0 at the end
    // of input, after which the scanner is armed again. When the input cannot be read, the
    // buffer cannot be allocated or no symbol entry can be made, the failure is written to the
    // protocol and tok::error is returned (also on every later call until reset_scanner()).
    int next_token(token_value& value);

    // Drops the buffer and any unread text; the next next_token() starts afresh at the current
    // position of the input stream.
    void reset_scanner();

    // The current line: set by the driver before a parse; every newline read adds 1.
    int line_number = 1;

    symbol_table& symbols() { return symbols_; }

    // The largest size in bytes the input buffer may grow to while it takes a long token; a
    // token that needs more fails like an allocation failure. No limit by default.
    void set_buffer_limit(std::size_t bytes) { buffer_limit_ = bytes; }
    std::size_t buffer_limit() const { return buffer_limit_; }

private:
    bool arm();

    symbol_table& symbols_;
    std::FILE* input_ = nullptr;
    void* state_ = nullptr; // the generated scanner's state; created by the first next_token()
    std::size_t buffer_limit_ = SIZE_MAX;
    bool failed_ = false;
};

} // namespace qv
