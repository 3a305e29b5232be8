// SHA-256 digests for the provenance of results: of bytes, of a file as it is on disk, of the
// numbers of a matrix or a spectrum. Written as 64 lower-case hexadecimal digits.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/containers.h"
#include "model/item_origin.h"

namespace qv {

// Feeds bytes in pieces; digest() ends it.
class sha256 {
public:
    sha256();
    ~sha256();
    sha256(const sha256&) = delete;
    sha256& operator=(const sha256&) = delete;

    void add(const void* data, std::size_t size);
    // Little-endian images of the values, as the binary files hold them.
    void add_int32(std::int32_t value);
    void add_doubles(std::span<const double> values);
    std::string digest(); // the hexadecimal text; the object is then used up

private:
    struct state;
    state* state_;
};

std::string sha256_hex(std::string_view bytes);
// The digest of a regular file's bytes; none (errno set) when it cannot be read.
std::optional<std::string> sha256_of_file(const std::string& path);
// Of a matrix as used: its rows and columns (int32) and its elements row by row (double).
std::string sha256_of_matrix(const matrix_inf& m);

// The origin of an item read from a file: kind, path and the file's digest, for `item`. The
// digest is computed when it is first asked for, and is empty when the file cannot be read
// again or is no longer the file it was when this was called (another device, inode, size or
// modification time). `options` as item_origin has them.
origin_handle file_origin(std::string kind, const std::string& path,
                          std::shared_ptr<const void> item, std::string format = {}, int index = 0,
                          std::string options = {});

} // namespace qv
