// pdf_bench: the printed pages' text handling on long texts, small and large sizes side by
// side in one run.
//
// Wrapping: one long pasted paragraph of accented Portuguese wrapped to the clinical
// document's body width, at 100 KB and at sixteen times that. Each size is wrapped as composed
// text (NFC) and as the same text decomposed (NFD: each accent a mark of its own, composed by
// the wrapper before measuring). A wrapper that costs its length once gives a ratio near 1
// between the large run and sixteen small ones.
//
// Composing: texts without any ASCII character (a run of one character, "ç", "ά", "가" or
// "ễ", with a combining accent after every 1,000 of them, and one at its end) composed at 1 MB
// and at 4 MB; linear composition gives a ratio near 1 between the large run and four small
// ones.
#include <cstdio>
#include <string>

#include "bench/support/timing.h"
#include "core/documents/pdf.h"

using namespace tavolin;

namespace {

constexpr std::size_t kSmallBytes = 100 * 1000;
constexpr std::size_t kLargeFactor = 16;
constexpr double kBodyWidth = pdf::kA4Width - 110;  // from x = 60 to the right margin

// Words of a clinical note, each with the accents of its composed and decomposed forms.
struct Word {
    const char* nfc;
    const char* nfd;
};
constexpr Word kWords[] = {
    {"paciente", "paciente"},
    {"refere", "refere"},
    {"dor", "dor"},
    {"lombar", "lombar"},
    {"há", "ha\u0301"},
    {"três", "tre\u0302s"},
    {"semanas,", "semanas,"},
    {"sem", "sem"},
    {"irradiação;", "irradiac\u0327a\u0303o;"},
    {"prescrição", "prescric\u0327a\u0303o"},
    {"de", "de"},
    {"analgésico", "analge\u0301sico"},
    {"e", "e"},
    {"fisioterapia", "fisioterapia"},
    {"até", "ate\u0301"},
    {"reavaliação.", "reavaliac\u0327a\u0303o."},
};

std::string paragraph(std::size_t bytes, bool decomposed) {
    std::string text;
    text.reserve(bytes + 32);
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        const Word& word = kWords[i % std::size(kWords)];
        if (!text.empty()) text += ' ';
        text += decomposed ? word.nfd : word.nfc;
    }
    return text;
}

void compare_wrapping(const char* name, bool decomposed) {
    pdf::Document doc;
    doc.add_page();
    doc.set_font(pdf::Font::Helvetica, 12);
    const std::string small = paragraph(kSmallBytes, decomposed);
    const std::string large = paragraph(kSmallBytes * kLargeFactor, decomposed);
    std::size_t small_lines = 0, large_lines = 0;
    const bench::TurnMedians m =
        bench::take_turns([&] { small_lines = doc.wrap(small, kBodyWidth).size(); },
                          [&] { large_lines = doc.wrap(large, kBodyWidth).size(); });
    std::printf("%-4s %8zu B %6zu lines %9.4f s | %8zu B %7zu lines %9.4f s | ratio %.2f\n", name,
                small.size(), small_lines, m.small_s, large.size(), large_lines, m.large_s,
                m.large_s / (m.small_s * static_cast<double>(kLargeFactor)));
}

constexpr std::size_t kComposeSmallBytes = 1 << 20;
constexpr std::size_t kComposeFactor = 4;

// `character` up to `bytes`, with U+0301 after every 1,000 of them and at the end.
std::string accented_run(const char* character, std::size_t bytes) {
    std::string text;
    text.reserve(bytes + 8);
    for (std::size_t count = 1; text.size() < bytes; ++count) {
        text += character;
        if (count % 1000 == 0) text += "\u0301";
    }
    text += "\u0301";
    return text;
}

void compare_composing(const char* character) {
    std::printf(
        "compose \"%s\" runs with combining accents: 1 MB against 4 MB, "
        "large / small, ratio = large / (4 x small)\n",
        character);
    const std::string small = accented_run(character, kComposeSmallBytes);
    const std::string large = accented_run(character, kComposeSmallBytes * kComposeFactor);
    std::size_t small_out = 0, large_out = 0;
    const bench::TurnMedians m =
        bench::take_turns([&] { small_out = pdf::composed(small).size(); },
                          [&] { large_out = pdf::composed(large).size(); });
    std::printf("%8zu B -> %8zu B %9.4f s | %8zu B -> %8zu B %9.4f s | %.2f x | ratio %.2f\n",
                small.size(), small_out, m.small_s, large.size(), large_out, m.large_s,
                m.large_s / m.small_s,
                m.large_s / (m.small_s * static_cast<double>(kComposeFactor)));
}

}  // namespace

int main() {
    std::printf(
        "wrap to %.0f pt in Helvetica 12: 100 KB against 1.6 MB, "
        "ratio = large / (16 x small)\n",
        kBodyWidth);
    compare_wrapping("NFC", false);
    compare_wrapping("NFD", true);
    std::printf("\n");
    for (const char* character : {"\u00e7", "\u03ac", "\uac00", "\u1ec5"}) {
        compare_composing(character);
    }
    return 0;
}
