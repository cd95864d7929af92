/*
 * Reads PDFs of one narrow shape so that tests can check their texts, lines and rectangles.
 * `read_pdf` checks the header and the end marker, collects the objects by pattern, compares the
 * cross-reference table with their real offsets, and then follows the page list. For each page it
 * resolves the font names, and `read_page` runs the tokens of the content stream through a small
 * graphics state. Unknown operators, missing objects and wrong offsets throw, so they cannot pass
 * unnoticed. The remaining functions search a page's texts and decode base64.
 */
#include "tests/support/pdf_reader.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <regex>
#include <stdexcept>
#include <string_view>

#include "core/text/utf8.h"

namespace tavolin::testing {

namespace {

[[noreturn]] void fail(const std::string& why) { throw std::runtime_error("PDF: " + why); }

// Windows-1252 0x80..0x9F, as code points (0: unassigned).
constexpr char32_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

std::string from_win_ansi(const std::string& bytes) {
    std::string out;
    for (unsigned char b : bytes) {
        // Outside 0x80..0x9F a byte equals its code point, so only this range needs the table:
        // 0x80 is entry 0, the euro sign, while 0x81 is unassigned and fails.
        if (b >= 0x80 && b < 0xA0) {
            if (kHigh[b - 0x80] == 0) fail("unassigned byte in a text");
            append_utf8(out, kHigh[b - 0x80]);
        } else {
            append_utf8(out, b);
        }
    }
    return out;
}

// `offset` is where "N 0 obj" starts in the file, the position a cross-reference entry must give.
// `body` runs from there up to "endobj", which is left out.
struct Object {
    std::size_t offset;
    std::string body;
};

// Finds objects by their text alone, without the cross-reference table, so that the table can be
// checked against the result. Only generation 0 matches, and a repeated number keeps the last
// object.
std::map<int, Object> objects_of(const std::string& pdf) {
    std::map<int, Object> objects;
    static const std::regex start(R"((\d+) 0 obj\b)");
    for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), start);
         it != std::sregex_iterator(); ++it) {
        const std::size_t offset = static_cast<std::size_t>(it->position(0));
        const std::size_t end = pdf.find("endobj", offset);
        if (end == std::string::npos) fail("object without endobj");
        objects[std::stoi((*it)[1])] = {offset, pdf.substr(offset, end - offset)};
    }
    return objects;
}

void check_cross_references(const std::string& pdf, const std::map<int, Object>& objects) {
    const std::size_t startxref = pdf.rfind("startxref");
    if (startxref == std::string::npos) fail("no startxref");
    // 9 is the length of "startxref"; `stoul` skips the line break before the number.
    const std::size_t xref = std::stoul(pdf.substr(startxref + 9));
    if (pdf.compare(xref, 4, "xref") != 0) fail("startxref does not point at the table");
    static const std::regex entry(R"((\d{10}) 00000 n)");
    const std::string table = pdf.substr(xref, pdf.find("trailer", xref) - xref);
    // Entries carry no object number, so their position gives it: the first in-use entry must be
    // object 1. Free entries end in `f`, do not match the pattern and are not counted.
    int number = 1;
    for (auto it = std::sregex_iterator(table.begin(), table.end(), entry);
         it != std::sregex_iterator(); ++it, ++number) {
        auto found = objects.find(number);
        if (found == objects.end() || found->second.offset != std::stoul((*it)[1])) {
            fail("cross reference of object " + std::to_string(number) + " is wrong");
        }
    }
}

// Returns the stream's bytes as they stand, with no decompression, so the content must be stored
// as plain text.
std::string stream_of(const std::map<int, Object>& objects, int number) {
    auto found = objects.find(number);
    if (found == objects.end()) fail("missing object " + std::to_string(number));
    const std::string& body = found->second.body;
    std::size_t begin = body.find("stream\r\n");
    if (begin == std::string::npos) fail("object without a stream");
    // Steps over "stream" and its two line-break characters, eight in all.
    begin += 8;
    const std::size_t end = body.find("endstream", begin);
    if (end == std::string::npos) fail("stream without its end");
    return body.substr(begin, end - begin);
}

// Returns the first number after the key: "/Contents 5 0 R" gives 5, the object number. The key
// becomes part of a regular expression, so it must not contain special characters.
double number_after(const std::string& body, const std::string& key) {
    std::smatch m;
    if (!std::regex_search(body, m, std::regex(key + R"(\s+([-0-9.]+))"))) fail("no " + key);
    return std::stod(m[1]);
}

// `number` has a meaning only for the Number kind. A name's text lacks its slash, and a string's
// text has its escapes resolved.
struct Token {
    enum Kind { Number, Name, String, Operator } kind;
    std::string text;
    double number = 0;
};

std::vector<Token> tokens_of(const std::string& content) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < content.size()) {
        const char c = content[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '(') {
            std::string text;
            // Balanced parentheses inside a string belong to it: "(a(b)c)" yields "a(b)c", and
            // only the one that brings the depth to 0 ends it.
            int depth = 1;
            for (++i; i < content.size(); ++i) {
                char d = content[i];
                if (d == '\\') {
                    d = content[++i];
                    if (d >= '0' && d <= '7') {
                        int value = 0;
                        // Takes up to three octal digits: \351 is 3 * 64 + 5 * 8 + 1 = 233.
                        for (int k = 0; k < 3 && content[i] >= '0' && content[i] <= '7'; ++k, ++i) {
                            value = value * 8 + (content[i] - '0');
                        }
                        // The digit loop stops one past the last digit, and the outer loop's own
                        // increment would then skip a character.
                        --i;
                        text += static_cast<char>(value);
                    } else {
                        const std::map<char, char> named = {
                            {'n', '\n'}, {'r', '\r'}, {'t', '\t'}, {'b', '\b'}, {'f', '\f'}};
                        // Other escaped characters stand for themselves. An escaped parenthesis
                        // gets here and so never changes the depth.
                        text += named.count(d) ? named.at(d) : d;
                    }
                    continue;
                }
                if (d == '(') ++depth;
                if (d == ')' && --depth == 0) break;
                text += d;
            }
            ++i;
            tokens.push_back({Token::String, text});
        } else if (c == '/') {
            std::size_t j = i + 1;
            while (j < content.size() && !std::isspace(static_cast<unsigned char>(content[j]))) ++j;
            tokens.push_back({Token::Name, content.substr(i + 1, j - i - 1)});
            i = j;
        } else {
            std::size_t j = i;
            while (j < content.size() && !std::isspace(static_cast<unsigned char>(content[j]))) ++j;
            const std::string word = content.substr(i, j - i);
            char* end = nullptr;
            const double value = std::strtod(word.c_str(), &end);
            // A word is a number only if `strtod` consumes all of it; otherwise it is taken as an
            // operator. Words end at whitespace alone.
            if (end && *end == '\0' && !word.empty()) {
                tokens.push_back({Token::Number, word, value});
            } else {
                tokens.push_back({Token::Operator, word});
            }
            i = j;
        }
    }
    return tokens;
}

PdfPage read_page(const std::map<int, Object>& objects, const std::string& body,
                  const std::map<std::string, std::string>& fonts) {
    PdfPage page;
    std::smatch box;
    // Accepts only a box that starts at 0 0, so its last two numbers are directly the width and
    // height.
    if (!std::regex_search(body, box, std::regex(R"(/MediaBox \[ 0 0 ([-0-9.]+) ([-0-9.]+) \])"))) {
        fail("page without a MediaBox");
    }
    page.width = std::stod(box[1]);
    page.height = std::stod(box[2]);
    const int contents = static_cast<int>(number_after(body, "/Contents"));

    std::string font;
    // These are the PDF defaults: black for fill and stroke, and a line width of 1.
    double size = 0, fill = 0, stroke = 0, line_width = 1, tx = 0, ty = 0;
    double px = 0, py = 0;  // current path point
    std::vector<PdfLine> path_lines;
    std::vector<PdfRect> path_rects;
    std::vector<double> operands;
    std::string pending_name, pending_string;
    // Operands come before their operator, so numbers, names and strings are held until an
    // operator uses them.
    for (const Token& t : tokens_of(stream_of(objects, contents))) {
        if (t.kind == Token::Number) {
            operands.push_back(t.number);
            continue;
        }
        if (t.kind == Token::Name) {
            pending_name = t.text;
            continue;
        }
        if (t.kind == Token::String) {
            pending_string = t.text;
            continue;
        }
        const std::string& op = t.text;
        auto need = [&](std::size_t n) {
            // The count must match exactly, so a surplus number is reported as well as a missing
            // one.
            if (operands.size() != n) fail("operator " + op + " with wrong operands");
        };
        // Collects the operators that run before the page first selects a font.
        if (font.empty() && op != "Tf") page.before_font.push_back(op);
        if (op == "Tf") {
            need(1);
            auto found = fonts.find(pending_name);
            if (found == fonts.end()) fail("unknown font resource " + pending_name);
            font = found->second;
            size = operands[0];
        } else if (op == "BT") {
            // Each text object starts again at the origin, so positions do not carry over from the
            // one before.
            tx = ty = 0;
        } else if (op == "ET") {
        } else if (op == "Td") {
            need(2);
            // Moves are relative: "50 700 Td" and then "0 -14 Td" leave the position at 50, 686.
            tx += operands[0];
            ty += operands[1];
        } else if (op == "Tj") {
            if (font.empty()) fail("text before any font");
            // The position is where the string starts; showing it does not move `tx`.
            page.texts.push_back({from_win_ansi(pending_string), tx, ty, font, size, fill});
        } else if (op == "g") {
            need(1);
            fill = operands[0];
        } else if (op == "G") {
            need(1);
            stroke = operands[0];
        } else if (op == "w") {
            need(1);
            line_width = operands[0];
        } else if (op == "m") {
            need(2);
            px = operands[0];
            py = operands[1];
        } else if (op == "l") {
            need(2);
            // Line width and stroke gray are taken now, but the line reaches the page only when
            // `S` paints the path.
            path_lines.push_back({px, py, operands[0], operands[1], line_width, stroke});
            px = operands[0];
            py = operands[1];
        } else if (op == "re") {
            need(4);
            // Whether it is filled, and its gray, are settled by the painting operator, so these
            // last two values are placeholders.
            path_rects.push_back({operands[0], operands[1], operands[2], operands[3], false, 0});
        } else if (op == "S") {
            page.lines.insert(page.lines.end(), path_lines.begin(), path_lines.end());
            for (PdfRect r : path_rects) {
                r.gray = stroke;
                page.rects.push_back(r);
            }
            path_lines.clear();
            path_rects.clear();
        } else if (op == "f") {
            // Only rectangles are reported as filled; lines waiting in the path are dropped with
            // it.
            for (PdfRect r : path_rects) {
                r.filled = true;
                r.gray = fill;
                page.rects.push_back(r);
            }
            path_lines.clear();
            path_rects.clear();
        } else {
            fail("operator the reader does not know: " + op);
        }
        // Operands belong to one operator, and leftovers would upset the count check of the next.
        operands.clear();
    }
    return page;
}

}  // namespace

std::vector<PdfPage> read_pdf(const std::string& pdf) {
    if (pdf.rfind("%PDF-", 0) != 0) fail("no %PDF- header");
    // The marker takes five of the last eight bytes, which leaves room for a line break after it.
    // The size test keeps the subtraction from wrapping on tiny input.
    if (pdf.find("%%EOF", pdf.size() > 8 ? pdf.size() - 8 : 0) == std::string::npos) {
        fail("no %%EOF at the end");
    }
    const std::map<int, Object> objects = objects_of(pdf);
    check_cross_references(pdf, objects);

    std::map<int, std::string> base_fonts;
    std::regex base_font(R"(/BaseFont /(\S+))");
    for (const auto& [number, object] : objects) {
        std::smatch m;
        if (object.body.find("/Type /Font") != std::string::npos &&
            std::regex_search(object.body, m, base_font)) {
            base_fonts[number] = m[1];
        }
    }

    std::smatch kids;
    // The plural sets the page list apart from the single pages, whose type is "/Page".
    const auto pages_object = std::find_if(objects.begin(), objects.end(), [](const auto& o) {
        return o.second.body.find("/Type /Pages") != std::string::npos;
    });
    if (pages_object == objects.end() ||
        !std::regex_search(pages_object->second.body, kids, std::regex(R"(/Kids \[([^\]]*)\])"))) {
        fail("no page tree");
    }
    std::vector<PdfPage> pages;
    const std::string list = kids[1];
    static const std::regex reference(R"((\d+) 0 R)");
    // Each entry is read as a page itself, so the tree must be flat; the order of the list is the
    // order of the pages returned.
    for (auto it = std::sregex_iterator(list.begin(), list.end(), reference);
         it != std::sregex_iterator(); ++it) {
        const std::string& body = objects.at(std::stoi((*it)[1])).body;
        std::map<std::string, std::string> fonts;
        std::smatch font_dict;
        if (std::regex_search(body, font_dict, std::regex(R"(/Font <<([^>]*)>>)"))) {
            const std::string entries = font_dict[1];
            static const std::regex font_entry(R"(/(\S+) (\d+) 0 R)");
            for (auto f = std::sregex_iterator(entries.begin(), entries.end(), font_entry);
                 f != std::sregex_iterator(); ++f) {
                // Maps the resource name used by `Tf` to the base font of the object it refers to.
                // `at` throws when that object is no known font.
                fonts[(*f)[1]] = base_fonts.at(std::stoi((*f)[2]));
            }
        }
        pages.push_back(read_page(objects, body, fonts));
    }
    return pages;
}

// Puts each shown string on a line of its own, in drawing order rather than by position on the
// page.
std::string page_text(const PdfPage& page) {
    std::string out;
    for (const PdfText& t : page.texts) out += t.text + "\n";
    return out;
}

const PdfText* find_text(const PdfPage& page, const std::string& prefix) {
    for (const PdfText& t : page.texts) {
        // The pointer leads into `page.texts`, so it is valid only while that page lives and its
        // texts are unchanged.
        if (t.text.rfind(prefix, 0) == 0) return &t;
    }
    return nullptr;
}

std::string from_base64(const std::string& text) {
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) throw std::runtime_error("bad base64");
    // `EVP_DecodeBlock` counts padding as decoded zero bytes. "TQ==" reports 3 bytes, of which the
    // two for padding are cut off, leaving one.
    std::size_t padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

}  // namespace tavolin::testing
