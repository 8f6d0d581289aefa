/*
 * Sets and clears the last request; init and release also empty the catalogue, leaving receive and
 * edit state untouched.
 */
#include "control/globals.h"

namespace kvnt::control {

void initGlobals(Globals& globals) {
    globals.requestFrame.reset();
    globals.catalogue = {};
}

void rememberRequest(Globals& globals, const protocol::RequestFrame& frame) {
    globals.requestFrame = frame;
}

void releaseGlobals(Globals& globals) {
    globals.requestFrame.reset();
    globals.catalogue = {};
}

} // namespace kvnt::control
