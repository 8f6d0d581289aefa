#include "control/globals.h"

namespace kvnt::control {

void initGlobals(Globals& globals) {
    globals.requestFrame.reset();
    globals.crcInput.clear();
    globals.catalogue = {};
}

void releaseGlobals(Globals& globals) {
    globals.requestFrame.reset();
    globals.crcInput = {};
    globals.catalogue = {};
    ++globals.releaseCount;
}

} // namespace kvnt::control
