// Test helper: collects the protocol lines the test's own thread writes.
#pragma once

#include <string>
#include <vector>

#include "core/protocol.h"

namespace qv::test {

class captured_protocol {
public:
    ~captured_protocol() { capture_.discard(); }
    const std::vector<std::string>& lines() const { return capture_.lines(); }
    // The lines without their trailing line feed.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& l : capture_.lines()) out.push_back(l.substr(0, l.size() - 1));
        return out;
    }
    bool contains(const std::string& text) const {
        for (const auto& t : texts())
            if (t == text) return true;
        return false;
    }
    void clear() { const_cast<std::vector<std::string>&>(capture_.lines()).clear(); }

private:
    protocol_capture capture_;
};

} // namespace qv::test
