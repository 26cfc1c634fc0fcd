// The rules a predictor's name is read by, written out plainly for the
// fuzz targets that check the program's reads against them.
#pragma once
#include "charset.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

constexpr size_t kMaxName = 253;  // what the 254-byte reads leave for the name

inline std::string c_string(const std::string& s) { return s.substr(0, strlen(s.c_str())); }

// The name file's first line: CR LF is a line end, a Ctrl-Z that is the
// very last byte is not text, the line end is dropped, and only the first
// 253 characters count.
inline std::string expected_file_name(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (!bytes.empty() && bytes.back() == 0x1A) bytes.pop_back();
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        text += bytes[i];
    }
    return c_string(text.substr(0, text.find('\n')).substr(0, kMaxName));
}

// A console line without key sequences, every byte of it (NULs too): the
// typed characters (UTF-8 here, as CP850; one broken off by the line end or
// the end of input is a '?'), CR LF as one line end, and at most 253
// characters with the line end counting as one. *line_bytes: the input's
// bytes up to and with the line end.
inline std::string console_line(const uint8_t* data, size_t size, size_t* line_bytes) {
    const uint8_t* nl = static_cast<const uint8_t*>(memchr(data, '\n', size));
    size_t len = nl ? static_cast<size_t>(nl - data) : size;
    *line_bytes = nl ? len + 1 : size;
    std::string chars;
    for (size_t i = 0; i < len;) {
        size_t used = 0;
        int c = charset::from_terminal(data + i, len - i, &used);
        if (c < 0) {
            chars += '?';
            break;
        }
        chars += static_cast<char>(c);
        i += used;
    }
    if (nl && !chars.empty() && chars.back() == '\r') chars.pop_back();
    if (nl) chars += '\n';
    return chars.substr(0, kMaxName);
}
