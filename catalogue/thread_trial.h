// How many threads match a text: decided from its first pieces.
#pragma once
#include <cstddef>

namespace catalogue {

// Whether threads matching side by side pay, judged from the first pieces: a few matched by one
// thread alone, then a few per thread with all of them at work. Side by side pays when the best
// time per byte of a piece grows by less than half (two threads then get through the text at
// least a third faster than one). The best pieces are compared, as a busy moment of the machine
// only ever slows a piece down.
class ThreadTrial {
public:
    enum class Stage { Alone, SideBySide, Decided };

    // Up to `most` threads; with `onlyWhereFaster` false all of them at once, without a trial.
    ThreadTrial(unsigned most, bool onlyWhereFaster);

    unsigned Allowed() const { return allowed_; }
    Stage Now() const { return stage_; }

    // Counts a piece the engine ran over, claimed in stage `claimedIn`.
    void Record(Stage claimedIn, size_t bytes, double seconds);

private:
    static constexpr int kPiecesAlone = 3;
    static constexpr int kPiecesPerThreadSideBySide = 2;
    struct Measure {
        int pieces = 0;
        double bestSecondsPerByte = 0;
    };
    unsigned most_;
    unsigned allowed_;
    Stage stage_;
    Measure alone_, sideBySide_;
};

}  // namespace catalogue
