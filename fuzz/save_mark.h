// How the program reads a file a save in place may have left uncut,
// written out for the fuzz targets that check its reads.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

// The mark a save in place leaves after the content until it cuts the
// file: a NUL, "kurvio:", the content's length and its FNV-1a hash in hex,
// a NUL.
inline std::string mark_of(const std::string& content) {
    uint32_t h = 2166136261u;
    for (unsigned char c : content) h = (h ^ c) * 16777619u;
    char mark[32];
    snprintf(mark, sizeof mark, "%ckurvio:%08x:%08x%c", 0, static_cast<unsigned>(content.size()), h, 0);
    return std::string(mark, 26);
}

// What a file reads as: the content before its first NUL where a mark that
// names that content follows, else all of it.
inline std::string read_as(const std::string& file) {
    size_t nul = file.find('\0');
    if (nul == 0 || nul == std::string::npos) return file;
    std::string content = file.substr(0, nul);
    return file.compare(nul, 26, mark_of(content)) == 0 ? content : file;
}
