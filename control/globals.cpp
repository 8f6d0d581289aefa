#include "control/globals.h"

namespace kvnt::control {

void initGlobals(Globals& globals) {
    globals.requestFrame.reset();
    globals.crcInput.clear();
    globals.catalogue = {};
}

void rememberRequest(Globals& globals, const protocol::RequestFrame& frame) {
    globals.requestFrame = frame;
    globals.crcInput.assign(frame.begin(), frame.begin() + 6);
}

void releaseGlobals(Globals& globals) {
    globals.requestFrame.reset();
    globals.crcInput = {};
    globals.catalogue = {};
    ++globals.releaseCount;
}

} // namespace kvnt::control
