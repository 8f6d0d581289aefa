#pragma once

#include <QByteArray>
#include <QSignalSpy>
#include <QTest>

#include <vector>

#include "control/line_watch.h"
#include "tests/protocol/support.h"

namespace kvnt::tools::testing {

using protocol::testing::Bytes;

inline QByteArray bytesOf(const Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

inline Bytes textBytes(const char* text) {
    Bytes bytes;
    for (const char* c = text; *c; ++c) bytes.push_back(std::uint8_t(*c));
    return bytes;
}

// What went over the line in one case: a frame the window sent, or bytes it received.
struct LineStep {
    enum Direction { Sent, Received, UntilUnanswered } direction; // UntilUnanswered: the timeout runs out
    Bytes bytes;
};

// Feeds the steps to the watch and waits until it has cut `frames` frames in all.
inline bool feed(control::LineWatch& watch, const std::vector<LineStep>& steps, int frames) {
    QSignalSpy cut(&watch, &control::LineWatch::frameCut);
    QSignalSpy ended(&watch, &control::LineWatch::exchangeEnded);
    for (const LineStep& step : steps) {
        if (step.direction == LineStep::UntilUnanswered) {
            if (!QTest::qWaitFor([&] { return ended.count() > 0; }, 3000)) return false;
        } else if (step.direction == LineStep::Sent)
            watch.onSent(bytesOf(step.bytes));
        else
            watch.onReceived(bytesOf(step.bytes));
    }
    return QTest::qWaitFor([&] { return cut.count() >= frames; }, 3000);
}

} // namespace kvnt::tools::testing
