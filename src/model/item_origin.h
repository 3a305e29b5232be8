// Where a workspace item came from, for the provenance lines of the results made from it: the
// input spectrum's file, the response matrix's file or generator. It travels beside its item as
// a workspace item of its own; `item` says which matrix or spectrum it describes, so an origin
// left behind by a command that replaced the item some other way is never taken for its own.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/containers.h"

namespace qv {

struct item_origin {
    // Input: how the file was read ("target", "spectrum", "origin", or "instrument" with
    // `index`). Matrix: "rsp", "ascii", "cdte", "program" or "detector" (the description file).
    std::string kind;
    std::string path;    // the file read; empty for a generated matrix
    std::string format;  // input: the format of the file ("Target", "SPE", ...)
    std::string options; // cdte: the model's options as "field=value" words; detector:
                         // "histories=N seed=S"
    int index = 0;       // instrument files: the spectrum's number (0: the file's default)
    std::weak_ptr<const void> item; // the matrix or spectrum it describes

    // The digest of that file, or of the matrix program's text. A file's digest is computed
    // by `digest_of_file` the first time it is asked for (by a result's provenance), not when
    // the file is read, which then costs no second reading and no hashing; it is empty when the
    // file can no longer be read or is no longer the file that was read.
    std::string sha256() const {
        std::call_once(digest_once_, [this] {
            if (digest_of_file) digest_ = digest_of_file();
        });
        return digest_;
    }
    void set_sha256(std::string known) { digest_ = std::move(known); }
    std::function<std::string()> digest_of_file;

private:
    mutable std::once_flag digest_once_;
    mutable std::string digest_;
};
using origin_handle = std::shared_ptr<const item_origin>;

// The origin if it still describes `current`, else none.
template <class T>
origin_handle origin_of(const origin_handle& origin, const std::shared_ptr<const T>& current) {
    if (!origin || !current) return nullptr;
    const std::shared_ptr<const void> described = origin->item.lock();
    return described == std::static_pointer_cast<const void>(current) ? origin : nullptr;
}

} // namespace qv
