#pragma once

#include <span>
#include <string_view>

namespace kvnt::cli {

// The page's files, built into kvnt from cli/web/ so that it needs nothing from elsewhere.
struct WebFile {
    std::string_view path; // "index.html", "app.js", …
    std::string_view contentType;
    std::string_view content;
};
std::span<const WebFile> webFiles();

} // namespace kvnt::cli
