#include "control/io/windows/registry_store.h"

#include "control/io/windows/win32.h"

#include <climits>
#include <vector>

namespace kvnt::io {
namespace {

constexpr char kProgramKey[] = "Software\\KVNT_B2";

// CP_UTF8 on both sides: the console's and the system's code pages never decide what a text becomes.
std::optional<std::wstring> toUtf16(const std::string& text) {
    if (text.empty()) return std::wstring();
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    const int length = static_cast<int>(text.size());
    const int wideLength =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (wideLength <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), wideLength) !=
        wideLength)
        return std::nullopt;
    return wide;
}

// A lone surrogate in a stored value becomes U+FFFD rather than losing the whole text.
std::string toUtf8(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    const int length = static_cast<int>(wide.size());
    const int narrowLength =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (narrowLength <= 0) return std::string();
    std::string narrow(static_cast<std::size_t>(narrowLength), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, narrow.data(), narrowLength, nullptr, nullptr);
    return narrow;
}

} // namespace

RegistryStore::RegistryStore() : RegistryStore(kProgramKey) {}

RegistryStore::RegistryStore(const std::string& subkey) {
    const std::optional<std::wstring> wide = toUtf16(subkey);
    m_subkeyValid = wide.has_value() && !wide->empty();
    if (m_subkeyValid) m_subkey = *wide;
}

std::optional<std::string> RegistryStore::text(const std::string& key) const {
    const std::optional<std::wstring> name = toUtf16(key);
    if (!m_subkeyValid || !name) return std::nullopt;

    // RRF_RT_REG_SZ admits REG_SZ, and REG_EXPAND_SZ after expansion (RRF_NOEXPAND is not given);
    // REG_DWORD, REG_BINARY, REG_MULTI_SZ and the rest fail with ERROR_UNSUPPORTED_TYPE.
    constexpr DWORD kFlags = RRF_RT_REG_SZ;
    std::vector<wchar_t> buffer(64);
    // The value may grow between the size query and the read; a few rounds settle it.
    for (int attempt = 0; attempt < 8; ++attempt) {
        DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, m_subkey.c_str(), name->c_str(), kFlags,
                                            nullptr, buffer.data(), &size);
        if (status == ERROR_MORE_DATA) {
            buffer.assign(size / sizeof(wchar_t) + 2, L'\0');
            continue;
        }
        if (status != ERROR_SUCCESS) return std::nullopt;
        // The text ends at its first zero, or where the data ends if it was stored without one.
        std::size_t length = size / sizeof(wchar_t);
        for (std::size_t i = 0; i < length; ++i) {
            if (buffer[i] == L'\0') {
                length = i;
                break;
            }
        }
        return toUtf8(std::wstring(buffer.data(), length));
    }
    return std::nullopt;
}

bool RegistryStore::setText(const std::string& key, const std::string& value) {
    const std::optional<std::wstring> name = toUtf16(key);
    const std::optional<std::wstring> data = toUtf16(value);
    // A REG_SZ ends at its first zero: a text holding one could not be read back as written.
    if (!m_subkeyValid || !name || !data || data->find(L'\0') != std::wstring::npos) return false;
    const std::size_t bytes = (data->size() + 1) * sizeof(wchar_t); // with the terminating zero
    if (bytes > MAXDWORD) return false;

    // Opens the key for writing, or creates it with every missing key on its path.
    HKEY handle = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, m_subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, &handle, nullptr) != ERROR_SUCCESS)
        return false;
    // No RegFlushKey: a set value belongs to the registry at once and survives the process ending.
    const LSTATUS status =
        RegSetValueExW(handle, name->c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data->c_str()),
                       static_cast<DWORD>(bytes));
    RegCloseKey(handle);
    return status == ERROR_SUCCESS;
}

} // namespace kvnt::io
