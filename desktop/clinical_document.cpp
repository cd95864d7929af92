/*
 * Writes clinical documents as PDF files and answers the page's questions about the clinic, the
 * professional and the date. write_clinical_document reads the header and the signer from the
 * database, draws header, body and signature in that order on one pdf::Document, writes it to the
 * documents folder and tries to open it. Missing settings or an unknown professional fall back to
 * built-in texts, while a title or patient name that is not text makes the whole request fail. The
 * last four functions adapt all this to the script interface.
 */
#include "desktop/clinical_document.h"

#include <glib.h>

#include <exception>
#include <stdexcept>
#include <vector>

#include "core/documents/pdf.h"
#include "core/system/console.h"
#include "core/text/local_time.h"
#include "core/text/text.h"
#include "core/text/values.h"
#include "desktop/desktop.h"

namespace tavolin::desktop {

namespace {

namespace fs = std::filesystem;
using pdf::Align;
using pdf::Font;

constexpr const char* kDefaultSigner = "Médico Responsável";
constexpr const char* kDocumentsFolder = "documentos_medicos";

constexpr double kWidth = pdf::kA4Width;
constexpr double kHeight = pdf::kA4Height;
constexpr double kMargin = 50;
constexpr double kBodyX = 60;
constexpr double kLineStep = 20;
constexpr double kFirstBodyY = kHeight - 210;
// Vertical positions count upwards from the bottom edge. With an A4 page about 842 points high,
// later pages start at about 792 and hold 34 lines: (792 - 130) / 20 is 33.1, plus the first line.
constexpr double kNextPageBodyY = kHeight - 50;
// The lowest baseline of a body line: clear of the signature rule and the place-and-date
// line at 110 (the first page holds 26 lines).
constexpr double kLowestBodyY = 130;
constexpr double kSignatureRuleX = 200;
constexpr double kTitleLineStep = 20;
constexpr double kClinicNameSize = 18;
constexpr double kSmallestClinicNameSize = 10;

// The values set here are what gets printed when the settings table has no row or cannot be read.
struct ClinicLines {
    std::string nome = "CLÍNICA MÉDICA";
    std::string sub;
    std::string cidade = "Local";
};

// A text GLib allocated, as a string; the GLib copy is freed.
std::string taken(gchar* text) {
    std::string out(text);
    g_free(text);
    return out;
}

// Text the GLib functions can take: bytes that are not UTF-8 become U+FFFD.
std::string valid_utf8(const std::string& text) {
    return taken(g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size())));
}

// Each run of cased letters starts with a capital and goes on in lower case.
std::string title_case(const std::string& text) {
    const std::string valid = valid_utf8(text);
    std::string out;
    bool after_cased = false;
    for (const gchar* p = valid.c_str(); *p; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        const gunichar mapped = after_cased ? g_unichar_tolower(c) : g_unichar_totitle(c);
        // Decided from the original character, so digits, blanks and punctuation all start a new
        // run: "dr.ana2b" becomes "Dr.Ana2B".
        after_cased = g_unichar_isupper(c) || g_unichar_islower(c) || g_unichar_istitle(c);
        // Six bytes is the most g_unichar_to_utf8 writes for one character.
        char bytes[6];
        out.append(bytes, static_cast<std::size_t>(g_unichar_to_utf8(mapped, bytes)));
    }
    return out;
}

// The characters of `text` that `keep` accepts, at most `max_chars` of them and
// `max_bytes` bytes.
template <typename Keep>
std::string kept_characters(const std::string& text, Keep keep, std::size_t max_chars,
                            std::size_t max_bytes) {
    const std::string valid = valid_utf8(text);
    std::string out;
    std::size_t count = 0;
    for (const gchar* p = valid.c_str(); *p && count < max_chars; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if (!keep(c)) continue;
        const std::size_t length = static_cast<std::size_t>(g_utf8_next_char(p) - p);
        // Stops here instead of trying shorter characters further on, so the result is an unbroken
        // beginning of the accepted characters and no character is cut in half.
        if (out.size() + length > max_bytes) break;
        out.append(p, length);
        ++count;
    }
    return out;
}

// The result refers into `value` and is valid only as long as that Json is. `what` names the
// argument in the error message.
const std::string& text_argument(const Json& value, const char* what) {
    if (!value.is_string()) {
        throw std::invalid_argument(std::string(what) + " não é um texto: " + text_form(value));
    }
    return value.get_ref<const std::string&>();
}

// The header of the document from the settings row's columns by position; a failed read
// keeps what was set before it.
ClinicLines document_header(const Database& db) {
    ClinicLines lines;
    try {
        Connection conn = db.conectar();
        const std::vector<Json> rows = conn.execute_values("SELECT * FROM configuracoes LIMIT 1");
        conn.close();
        if (rows.empty()) return lines;
        const Json& row = rows.front();
        // Columns are taken by position, so their order in the table matters. at() throws when a
        // column is missing: a row of two columns sets the name and leaves `sub` empty.
        const std::string nome = pdf::printed_text(row.at(1));
        if (!nome.empty()) lines.nome = nome;
        lines.sub = pdf::printed_text(row.at(2)) + " - " + pdf::printed_text(row.at(3));
    } catch (const std::exception&) {
    }
    return lines;
}

// The body as lines of the page's width: each line of the text, its tabs as blanks, wrapped.
std::vector<std::string> body_lines(const pdf::Document& doc, const std::string& conteudo) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        // "a\n\nb" gives the pieces "a", "" and "b"; a text ending in a line break gives an empty
        // last piece.
        const std::size_t end = conteudo.find('\n', start);
        const std::string piece = pdf::expand_tabs(std::string_view(conteudo).substr(
            start, end == std::string::npos ? std::string::npos : end - start));
        // wrap is given no font, so the body's font has to be selected before this function is
        // called, as draw_body does.
        for (std::string& line : doc.wrap(piece, kWidth - kMargin - kBodyX)) {
            lines.push_back(std::move(line));
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// Centred lines from `y` down, `step` apart; returns how far below `y` the last one is.
double draw_centred_lines(pdf::Document& doc, double y, const std::vector<std::string>& lines,
                          double step) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        doc.text(kWidth / 2, y - static_cast<double>(i) * step, lines[i], Align::Center);
    }
    // One line gives 0 and three lines at a step of 20 give 40. `lines` must not be empty, because
    // the unsigned count would wrap round.
    return static_cast<double>(lines.size() - 1) * step;
}

// The clinic's name whole: in a smaller size when it does not fit the width, down to the
// smallest one, and wrapped only below that. Returns how far below its place the last line is.
double draw_clinic_name(pdf::Document& doc, const std::string& nome, double inner) {
    const std::string name = pdf::upper_case(nome);
    double size = kClinicNameSize;
    doc.set_font(Font::HelveticaBold, size);
    // Tries 18, 17 and so on, stopping at the first size that fits or at 10. The font is set again
    // at each step because width measures with the current one.
    while (size > kSmallestClinicNameSize && doc.width(name) > inner) {
        doc.set_font(Font::HelveticaBold, --size);
    }
    // A name wrapped into two lines at size 10 returns 12, one step of 10 * 1.2.
    return draw_centred_lines(doc, kHeight - 50, doc.wrap(name, inner), size * 1.2);
}

// Draws the header, the title and the patient band; returns how far the body moves down for
// a clinic name or a title of more than one line.
double draw_header(pdf::Document& doc, const ClinicLines& clinic, const std::string& titulo,
                   const std::string& paciente) {
    const double inner = kWidth - 2 * kMargin;
    // `down` collects the extra height, and everything drawn later is lowered by it. A two-line
    // name at size 10 gives 12 and a two-line title adds 20, so the body starts 32 points lower.
    double down = draw_clinic_name(doc, clinic.nome, inner);
    doc.set_gray(0.4);
    doc.set_font(Font::Helvetica, 10);
    doc.text(kWidth / 2, kHeight - 70 - down, doc.fit(clinic.sub, inner), Align::Center);
    doc.set_gray(0);
    doc.set_line_width(1);
    doc.line(kMargin, kHeight - 85 - down, kWidth - kMargin, kHeight - 85 - down);
    doc.set_font(Font::HelveticaBold, 16);
    down += draw_centred_lines(doc, kHeight - 120 - down, doc.wrap(pdf::upper_case(titulo), inner),
                               kTitleLineStep);
    doc.set_gray(0.95);
    // The band is filled before the patient's name is drawn, since later drawing covers earlier
    // drawing.
    doc.fill_rect(kMargin, kHeight - 165 - down, inner, 30);
    doc.set_gray(0);
    doc.set_font(Font::HelveticaBold, 12);
    doc.text(kBodyX, kHeight - 155 - down,
             doc.fit_field("Paciente: ", paciente, "", kWidth - 2 * kBodyX));
    return down;
}

// The body from `first_y` down; the grey placeholder when there is no text.
void draw_body(pdf::Document& doc, const Json& conteudo, double first_y) {
    doc.set_font(Font::Helvetica, 12);
    // Null is accepted and means no description; any other value that is not text throws and ends
    // the request.
    const std::string* text = conteudo.is_null() ? nullptr : &text_argument(conteudo, "conteudo");
    if (!text || strip_space(*text).empty()) {
        doc.set_gray(0.5);
        doc.text(kBodyX, first_y, std::string(60, '-'));
        doc.text(kBodyX, first_y - kLineStep, "(Sem descrição)");
        doc.set_gray(0);
        return;
    }
    double y = first_y;
    for (const std::string& line : body_lines(doc, *text)) {
        // Checked before a line is drawn, not after, so a page is added only when there is a line
        // to put on it. The signature, drawn afterwards, thus lands on the page with the last line
        // of text.
        if (y < kLowestBodyY) {
            doc.add_page();  // which starts in Helvetica 12, black
            y = kNextPageBodyY;
        }
        doc.text(kBodyX, y, line);
        y -= kLineStep;
    }
}

void draw_signature(pdf::Document& doc, const Signer& signer, const std::string& place_and_date) {
    const double right = kWidth - kMargin;
    doc.set_line_width(0.5);
    doc.line(kSignatureRuleX, 110, right, 110);
    doc.set_font(Font::HelveticaBold, 11);
    doc.text(right, 95, doc.fit(signer.first, right - kSignatureRuleX), Align::Right);
    // Without a registration number the second line says what the signer is, in smaller type.
    if (signer.second.empty()) {
        doc.set_font(Font::Helvetica, 9);
        doc.text(right, 82, kDefaultSigner, Align::Right);
    } else {
        doc.set_font(Font::Helvetica, 10);
        doc.text(right, 82, doc.fit(signer.second, right - kSignatureRuleX), Align::Right);
    }
    doc.set_font(Font::Helvetica, 10);
    // The room is 200 - 50 - 5 = 145 points, which keeps the text 5 points short of the signature
    // rule at the same height.
    doc.text(kMargin, 110, doc.fit(place_and_date, kSignatureRuleX - kMargin - 5));
}

DocumentPlace place_of(Desktop& desktop) {
    // With an empty working directory, the documents folder is resolved against the process's
    // current directory.
    return {desktop.app().db, desktop.services.clock, fs::path(), desktop.services.open_file};
}

}  // namespace

// Looks the id up among the professionals first and then among the users. Connecting happens
// outside the try, so a failure there reaches the caller; a failed lookup is only printed and
// leaves the signer as set so far.
Signer signer_of(const Database& db, const Json& id_prof) {
    Connection conn = db.conectar();
    Signer signer{kDefaultSigner, ""};
    try {
        print_line("🕵️ Buscando ID " + text_form(id_prof) + " na tabela PROFISSIONAIS...");
        // Throws for null or a text such as "abc", which then ends in the default signer; the text
        // "12" works like the number 12.
        const std::int64_t id = whole_number(id_prof);
        if (auto row = conn.fetch_one("SELECT nome, crm FROM profissionais WHERE id = ?", {id})) {
            print_line("✅ Profissional Encontrado: " + text_form((*row)["nome"]));
            const std::string nome = pdf::printed_text((*row)["nome"]);
            const std::string crm = pdf::printed_text((*row)["crm"]);
            // The two fields are independent: a row without a name keeps the default name and can
            // still supply its number.
            if (!nome.empty()) signer.first = nome;
            if (!crm.empty()) signer.second = "CRM: " + crm;
        } else {
            print_line("⚠️ Não achou em 'profissionais', tentando 'usuarios'...");
            auto user = conn.fetch_one("SELECT username FROM usuarios WHERE id = ?", {id});
            if (user && (*user)["username"].is_string()) {
                // A user has no registration number here, so `second` stays empty and
                // draw_signature prints the default caption below the name.
                signer.first = title_case((*user)["username"].get<std::string>());
            }
        }
    } catch (const std::exception& e) {
        print_line(std::string("❌ Erro ao buscar profissional: ") + e.what());
    }
    conn.close();
    return signer;
}

// The header as shown to the page, separate from document_header, which feeds the PDF: this one
// reads columns by name and has other fallback texts. A missing row or a failed read returns the
// whole built-in header, while an empty name in an existing row replaces only the name.
Json clinic_header(const Database& db) {
    const Json built_in = {{"nome", "CLÍNICA MÉDICA TAVOLIN PRO"},
                           {"subtitulo", "Rua Exemplo, 123 - Centro - (00) 0000-0000"},
                           {"cidade", "Local"}};
    try {
        Connection conn = db.conectar();
        const auto row =
            conn.fetch_one("SELECT nome_clinica, endereco, telefone FROM configuracoes LIMIT 1");
        conn.close();
        if (!row) return built_in;
        std::string nome = pdf::printed_text((*row)["nome_clinica"]);
        if (nome.empty()) nome = "CLÍNICA MÉDICA";
        return {{"nome", nome},
                {"subtitulo", pdf::printed_text((*row)["endereco"]) +
                                  " - Tel: " + pdf::printed_text((*row)["telefone"])},
                {"cidade", "Cidade"}};
    } catch (const std::exception& e) {
        print_line(std::string("⚠️ Aviso: Não foi possível ler dados da clínica (") +
                   e.what() + "). Usando padrão.");
        return built_in;
    }
}

std::string date_in_words(const CivilTime& day) {
    static const char* const months[12] = {"Janeiro",  "Fevereiro", "Março",    "Abril",
                                           "Maio",     "Junho",     "Julho",    "Agosto",
                                           "Setembro", "Outubro",   "Novembro", "Dezembro"};
    // `month` counts from 1, so month 3 reads months[2], "Março"; a value outside 1 to 12 would
    // read beyond the table.
    return std::to_string(day.day) + " de " + months[day.month - 1] + " de " +
           std::to_string(day.year);
}

std::string document_name_stem(const Json& titulo_doc, const Json& nome_paciente) {
    std::string title = text_argument(titulo_doc, "titulo_doc");
    // Going byte by byte is fine in UTF-8, where these ASCII values never occur inside a longer
    // character. "Atestado Médico: 1/2" becomes "Atestado_Médico__1_2".
    for (char& c : title) {
        if (c == ' ' || c == '/' || c == '\\' || c == ':') c = '_';
    }
    // The byte limit can bite before the character limit: of 100 two-byte letters only 75 fit into
    // 150 bytes. For the patient below, 20 characters of at most 4 bytes never exceed 80.
    const std::string title_part = kept_characters(
        title, [](gunichar c) { return g_unichar_isalnum(c) || c == '-' || c == '_'; }, 100, 150);
    const std::string patient_part = kept_characters(
        text_argument(nome_paciente, "nome_paciente"),
        [](gunichar c) { return g_unichar_isalnum(c) || c == ' ' || c == '_'; }, 20, 80);
    return title_part + "_" + patient_part + "_";
}

Json write_clinical_document(const DocumentPlace& place, const Json& titulo_doc,
                             const Json& conteudo, const Json& nome_paciente,
                             const Json& id_medico) {
    try {
        print_line("🖨️ PDF Solicitado | Médico ID: " + text_form(id_medico));
        const ClinicLines clinic = document_header(place.db);
        const Signer signer = signer_of(place.db, id_medico);
        const auto now = place.clock();

        const fs::path folder = fs::absolute(place.working_dir / kDocumentsFolder);
        fs::create_directories(folder);
        // Also the type check for both names: it throws when either is not text, before the get
        // calls below rely on it. The seconds since the epoch complete the stem.
        const std::string stem =
            document_name_stem(titulo_doc, nome_paciente) +
            std::to_string(
                std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());

        pdf::Document doc;
        doc.add_page();
        // The body and the signature need what comes before them: `down` sets where the body
        // starts, and the body decides which page is the last.
        const double down = draw_header(doc, clinic, titulo_doc.get<std::string>(),
                                        nome_paciente.get<std::string>());
        draw_body(doc, conteudo, kFirstBodyY - down);
        draw_signature(doc, signer, clinic.cidade + ", " + date_in_words(local_civil_time(now)));
        const fs::path path = doc.write_new_file(folder, stem);

        try {
            place.open(path);
        } catch (const std::exception&) {
            // The document is written; not being able to show it is no failure.
        }
        return {{"sucesso", true}, {"caminho", path.string()}};
    } catch (const std::exception& e) {
        print_line(std::string("Erro PDF: ") + e.what());
        return {{"sucesso", false}, {"erro", e.what()}};
    }
}

Json gerar_documento_pdf(Desktop& desktop, const Json& args) {
    // Indexes without checking, relying on Api::call having refused a wrong number of arguments;
    // the table entry must therefore ask for four.
    return write_clinical_document(place_of(desktop), args[0], args[1], args[2], args[3]);
}

Json pegar_dados_clinica(Desktop& desktop, const Json& /*args*/) {
    return clinic_header(desktop.app().db);
}

Json buscar_dados_profissional_real(Desktop& desktop, const Json& args) {
    const Signer signer = signer_of(desktop.app().db, args[0]);
    // Always two texts, name first; when nobody is found they are the default signer and an empty
    // string.
    return Json::array({signer.first, signer.second});
}

Json data_por_extenso(Desktop& desktop, const Json& /*args*/) {
    // Uses the same wording and clock as the signature line, so the page and the PDF print the day
    // alike.
    return date_in_words(local_civil_time(desktop.services.clock()));
}

}  // namespace tavolin::desktop
