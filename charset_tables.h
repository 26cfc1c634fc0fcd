// The 8-bit charsets built into the program (charset_tables.cpp, written by
// scripts/make-charsets from the C library's converters), so that no
// converter is loaded at run time.
#pragma once

namespace charset {

// Each table: the Unicode character of bytes 0x80 to 0xFF, 0 for a byte
// that is no character. Bytes below 0x80 are ASCII in every one.
extern const char16_t kTables[][128];
extern const int kTableCount;

// Every name of every table, lower case with letters and digits only
// ("iso88592" stands for ISO-8859-2, ISO8859-2 and iso_8859-2), sorted.
struct TableName {
    const char* name;
    int table;
};
extern const TableName kTableNames[];
extern const int kTableNameCount;

}  // namespace charset
