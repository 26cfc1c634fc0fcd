// Makes the README's picture: the real program in the test terminal, with a
// prediction and some results typed, drawn as SVG from the emulator's cells.
#include "harness.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// Works byte by byte: UTF-8 sequences pass through whole, since none of their bytes equals one of
// these ASCII characters.
std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else if (c == '\'') out += "&apos;";
        else out += c;
    }
    return out;
}

// Waits for the terminal to go idle after each send, so one key is dealt with before the next goes
// out.
void type(e2e::Term& t, const std::string& keys) {
    t.send(keys);
    t.wait_idle();
}

std::string svg(const e2e::Term& t) {
    const int cw = 10, ch = 20, pad = 12;
    // With 80 by 25 cells this gives 80 * 10 + 24 = 824 by 25 * 20 + 24 = 524.
    const int width = t.cols() * cw + 2 * pad, height = t.rows() * ch + 2 * pad;
    std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
                    "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " +
                    std::to_string(height) + "\">\n";
    s += "<rect width=\"100%\" height=\"100%\" rx=\"6\" fill=\"#1e1e1e\"/>\n";
    auto [cx, cy] = t.cursor();
    // Drawn before the text, because SVG paints in document order and a later block would cover
    // the character under the cursor.
    if (t.cursor_visible())
        s += "<rect x=\"" + std::to_string(pad + cx * cw) + "\" y=\"" + std::to_string(pad + cy * ch + 2) +
             "\" width=\"" + std::to_string(cw) + "\" height=\"" + std::to_string(ch) + "\" fill=\"#c0c0c0\"/>\n";
    s += "<g font-family=\"DejaVu Sans Mono, Menlo, Consolas, monospace\" font-size=\"16\" fill=\"#c0c0c0\">\n";
    for (int r = 0; r < t.rows(); ++r) {
        std::string text = t.text_at(0, r, t.cols());
        // The row still counts in r, so the rows below a blank one keep their place.
        if (t.row(r).empty()) continue;
        // The baseline sits 4 above the cell's bottom: row 0 at 12 + 20 - 4 = 28. textLength holds
        // the columns to the cell grid whichever font is found, and xml:space keeps runs of
        // spaces.
        s += "<text x=\"" + std::to_string(pad) + "\" y=\"" + std::to_string(pad + (r + 1) * ch - 4) +
             "\" xml:space=\"preserve\" textLength=\"" + std::to_string(t.cols() * cw) +
             "\" lengthAdjust=\"spacingAndGlyphs\">" + escape(text) + "</text>\n";
    }
    s += "</g>\n</svg>\n";
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: screenshot OUT.svg\n";
        return 2;
    }
    e2e::Dir dir;
    dir.write_file("kurvio.cfg", "Matti Meik\x84l\x84inen\r\n");
    e2e::Options o;
    o.dir = dir.path();
    e2e::Term t(o);
    if (!t.wait_text(18, "Alt-X")) {
        std::cerr << "the form did not come up:\n" << t.screen_text() << "\n";
        return 1;
    }
    for (const char* number : {"5", "12", "1", "26", "3", "9"}) {
        for (const char* c = number; *c; ++c) type(t, std::string(1, *c));
        type(t, "\r");
    }
    // Each arrow's escape sequence goes in one send, so that its ESC is not taken for a key by
    // itself.
    type(t, "\x1b[C");
    for (int i = 0; i < 5; ++i) type(t, "\x1b[A");
    for (const char* result : {"5", "1", "12"}) {
        for (const char* c = result; *c; ++c) type(t, std::string(1, *c));
        type(t, "\r");
    }
    // Must come before Alt-X, while the form is still on the screen. The temporary stream closes
    // at the end of this statement.
    std::ofstream(argv[1]) << svg(t);
    type(t, "\x1bx");
    return t.wait_exit() == 0 ? 0 : 1;
}
