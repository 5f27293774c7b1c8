// A stream whose output is held back until it is released (then it is
// written to its target, and everything after goes straight through) or
// dropped (then nothing of it is written). Released when it goes out of
// scope, so that no early return loses what was held.
#pragma once

#include <ostream>
#include <sstream>

namespace ocq::tools {

class HeldOutput {
public:
    explicit HeldOutput(std::ostream& target) : target_(target), stream_(held_.rdbuf()) {}
    ~HeldOutput() { Release(); }
    HeldOutput(const HeldOutput&) = delete;
    HeldOutput& operator=(const HeldOutput&) = delete;

    std::ostream& Stream() { return stream_; }

    void Release() {
        if (done_) return;
        done_ = true;
        target_ << held_.str();
        stream_.rdbuf(target_.rdbuf());
    }
    // What was held and whatever follows is not written.
    void Drop() {
        done_ = true;
        stream_.rdbuf(nullptr);
    }

private:
    std::ostream& target_;
    std::ostringstream held_;
    std::ostream stream_;
    bool done_ = false;
};

} // namespace ocq::tools
