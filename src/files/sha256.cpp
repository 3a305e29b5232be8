#include "files/sha256.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/input_file.h"

namespace qv {

struct sha256::state {
    EVP_MD_CTX* ctx = nullptr;
};

sha256::sha256() : state_(new state) {
    state_->ctx = EVP_MD_CTX_new();
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(state_->ctx);
        delete state_;
        throw std::bad_alloc();
    }
}

sha256::~sha256() {
    EVP_MD_CTX_free(state_->ctx);
    delete state_;
}

void sha256::add(const void* data, std::size_t size) {
    if (size) EVP_DigestUpdate(state_->ctx, data, size);
}

void sha256::add_int32(std::int32_t value) {
    unsigned char bytes[4];
    const auto u = static_cast<std::uint32_t>(value);
    for (int k = 0; k < 4; ++k) bytes[k] = static_cast<unsigned char>(u >> (8 * k));
    add(bytes, sizeof bytes);
}

void sha256::add_doubles(std::span<const double> values) {
    // The little-endian images go to the digest a block at a time, not one call per value.
    unsigned char bytes[8 * 512];
    std::size_t used = 0;
    for (double v : values) {
        std::uint64_t u;
        std::memcpy(&u, &v, sizeof u);
        for (int k = 0; k < 8; ++k) bytes[used + k] = static_cast<unsigned char>(u >> (8 * k));
        used += 8;
        if (used == sizeof bytes) {
            add(bytes, used);
            used = 0;
        }
    }
    add(bytes, used);
}

std::string sha256::digest() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->ctx, md, &length);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int k = 0; k < length; ++k) {
        hex.push_back(digits[md[k] >> 4]);
        hex.push_back(digits[md[k] & 15]);
    }
    return hex;
}

std::string sha256_hex(std::string_view bytes) {
    sha256 h;
    h.add(bytes.data(), bytes.size());
    return h.digest();
}

std::optional<std::string> sha256_of_file(const std::string& path) {
    file_ptr f = open_regular_file(path.c_str());
    if (!f) return std::nullopt;
    sha256 h;
    char buffer[1 << 16];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) h.add(buffer, got);
    if (std::ferror(f.get())) {
        errno = EIO;
        return std::nullopt;
    }
    return h.digest();
}

std::string sha256_of_matrix(const matrix_inf& m) {
    sha256 h;
    h.add_int32(m.zeilen);
    h.add_int32(m.spalten);
    for (std::int32_t i = 1; i <= m.zeilen; ++i)
        h.add_doubles({m.matrix.row(i), std::size_t(m.spalten)});
    return h.digest();
}

origin_handle file_origin(std::string kind, const std::string& path,
                          std::shared_ptr<const void> item, std::string format, int index,
                          std::string options) {
    auto origin = std::make_shared<item_origin>();
    origin->kind = std::move(kind);
    origin->path = path;
    // The file's identity now, while it holds what was read: the digest, computed when a
    // result's provenance first asks for it, is of this file or of none.
    struct stat read {};
    const bool known = ::stat(path.c_str(), &read) == 0;
    origin->digest_of_file = [path, known, read]() -> std::string {
        struct stat now {};
        if (!known || ::stat(path.c_str(), &now) != 0 || now.st_dev != read.st_dev ||
            now.st_ino != read.st_ino || now.st_size != read.st_size ||
            now.st_mtim.tv_sec != read.st_mtim.tv_sec ||
            now.st_mtim.tv_nsec != read.st_mtim.tv_nsec)
            return {};
        return sha256_of_file(path).value_or(std::string());
    };
    origin->format = std::move(format);
    origin->options = std::move(options);
    origin->index = index;
    origin->item = item;
    return origin;
}

} // namespace qv
