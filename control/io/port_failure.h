#pragma once

namespace kvnt::io {

// Why an open failed, or why an open port went away.
enum class PortFailure {
    None,
    NoSuchDevice,     // no device by that name, or it was unplugged while open
    PermissionDenied, // the user may not open it (not in the device's group)
    Busy,             // another program holds it
    Other,            // anything else; the system's text says what
};

} // namespace kvnt::io
