#pragma once
// Reads back the PDF files the system draws (uncompressed content streams, standard fonts):
// the pages with their size and what each page draws, in drawing order.

#include <string>
#include <vector>

namespace tavolin::testing {

struct PdfText {
    std::string text;  // decoded from Windows-1252 into UTF-8
    double x = 0;      // start of the baseline
    double y = 0;
    std::string font;  // base font name: "Helvetica", "Helvetica-Bold"
    double size = 0;
    double gray = 0;  // fill grey at the time it was drawn
};

struct PdfLine {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    double width = 1;
    double gray = 0;  // stroke grey
};

struct PdfRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool filled = false;  // filled without an outline; otherwise stroked
    double gray = 0;      // the fill grey when filled, the stroke grey otherwise
};

struct PdfPage {
    double width = 0;
    double height = 0;
    std::vector<PdfText> texts;
    std::vector<PdfLine> lines;
    std::vector<PdfRect> rects;
    // Operators that draw or set state before the first font was set ("Tj", "g", "m"...).
    std::vector<std::string> before_font;
};

// The pages of `pdf` in order. Throws std::runtime_error when the file is not a well-formed
// PDF of this kind: missing header or end marker, cross-reference offsets that do not point
// at their objects, a page without contents, an operator the reader does not know.
std::vector<PdfPage> read_pdf(const std::string& pdf);

// The bytes of standard base64 text (with "=" padding), as the payout statement sends its
// document. Throws std::runtime_error for text that is not base64.
std::string from_base64(const std::string& text);

// The page's texts in drawing order, one per line.
std::string page_text(const PdfPage& page);

// The first text of the page that starts with `prefix`, or nullptr.
const PdfText* find_text(const PdfPage& page, const std::string& prefix);

}  // namespace tavolin::testing
