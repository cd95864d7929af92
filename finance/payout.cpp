/*
 * Builds a professional's payout statement for one month and returns it as Base64 inside JSON. The
 * handler reads the professional, the clinic settings and the finished appointments, turns them
 * into a Statement of texts and totals, and hands that to the drawing code, which does no database
 * work. The rows are drawn before the signature block because they decide which page it lands on.
 * Errors are not caught here and leave the handler.
 */
#include "finance/payout.h"

#include <openssl/evp.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/db/database.h"
#include "core/documents/pdf.h"
#include "core/text/date_text.h"
#include "core/text/json.h"
#include "core/text/money.h"
#include "core/text/text.h"
#include "core/text/utf8.h"
#include "core/text/values.h"
#include "finance/document_fields.h"

namespace tavolin::finance {

namespace {

using pdf::Font;

constexpr double kRight = 550;  // the end of the rules
constexpr double kGap = 5;      // kept free before the next column
// Columns of the item rows and where the next one starts.
constexpr double kDateX = 50, kPatientX = 120, kKindX = 350, kValueX = 480;
// Heights count upwards from the foot of the page. The first page holds 34 rows, from 595 down to
// 100 in steps of 15; a further page holds 47, from 800 down to 110.
constexpr double kFirstRowY = 595, kNewPageY = 800, kRowStep = 15, kLowestRowY = 100;
// The signature block's baselines; the rows above it must stay at or above this one.
constexpr double kSignatureY = 100, kCaptionY = 85, kLowestRowAboveSignature = 115;

struct Item {
    std::string date, patient, kind;
    double value;
};

// Holds what the page shows, already computed: gross is the sum of the items' values, and payout
// has the commission applied. percent is only the text of that commission.
struct Statement {
    std::string clinic, period, name, registration;
    double gross = 0;
    std::string percent;
    double payout = 0;
    std::vector<Item> items;
};

// The month's last day, "%Y-%m-%d".
std::string month_end(std::int64_t year, std::int64_t month) {
    // Needs a month from 1 to 12, which the handler checks first. For 2024 and 2 the result is
    // "2024-02-29".
    const int y = static_cast<int>(year), m = static_cast<int>(month);
    return date_text({y, m, days_in_month(y, m), 0, 0, 0});
}

// The first run of characters that are not white space; "Profissional" for a name without
// one.
std::string first_word(std::string_view name) {
    // Offsets are in bytes, but the step is a whole code point, so a multi-byte letter is never
    // split. For " Ana Lima" begin becomes 1 and the space at 4 ends the word, giving "Ana".
    std::size_t begin = std::string_view::npos, pos = 0;
    while (pos < name.size()) {
        const std::size_t at = pos;
        const bool space = is_unicode_space(next_code_point(name, pos));
        if (begin == std::string_view::npos && !space) begin = at;
        if (begin != std::string_view::npos && space)
            return std::string(name.substr(begin, at - begin));
    }
    if (begin == std::string_view::npos) return "Profissional";
    return std::string(name.substr(begin));
}

std::string base64(const std::string& bytes) {
    // Base64 turns each started group of 3 bytes into 4 characters: 10 bytes need 16.
    // EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator, and
    // returns the length without it.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

// The stored commission, read as any stored amount; nothing when it is unset, 0 or does not
// read, which pays the default half.
std::optional<double> commission_if_set(const Json& comissao) {
    const double stored = stored_amount(comissao);
    if (stored == 0) return std::nullopt;
    return stored;
}

// The "50%" shown here must agree with the 50 that the handler uses for the payout, or the
// statement would print one rate and pay another.
std::string percent_text(const std::optional<double>& commission) {
    return commission ? float_text(*commission) + "%" : "50%";
}

Item item_of(const Row& row) {
    // Composed before the cut, so that a letter and its accent count as one character.
    std::string kind = pdf::composed(pdf::printed_text(row["tipo"]));
    if (kind.empty()) kind = "Consulta";
    // The cuts to 35 and 20 count characters; draw_rows still fits each text to its column's
    // width. The value is read once, so the printed row and the gross total use the same number.
    return {day_month(stored_start(row["data_hora_inicio"])),
            std::string(code_point_prefix(pdf::composed(pdf::printed_text(row["paciente"])), 35)),
            std::string(code_point_prefix(kind, 20)), stored_amount(row["valor"])};
}

void draw_rows(pdf::Document& doc, const std::vector<Item>& items) {
    double y = kFirstRowY;
    doc.line(50, y + 10, kRight, y + 10);
    doc.set_font(Font::Helvetica, 9);
    // Starts one step above the first row, at 610, so a month without rows keeps its signature on
    // the first page.
    double last = kFirstRowY + kRowStep;
    for (const Item& item : items) {
        // The check comes before drawing, so a page is added only when there is a row to put on
        // it. The font is set again because a PDF page does not inherit the text state of the one
        // before.
        if (y < kLowestRowY) {
            doc.add_page();
            y = kNewPageY;
            doc.set_font(Font::Helvetica, 9);
        }
        doc.text(kDateX, y, doc.fit(item.date, kPatientX - kDateX - kGap));
        doc.text(kPatientX, y, doc.fit(item.patient, kKindX - kPatientX - kGap));
        doc.text(kKindX, y, doc.fit(item.kind, kValueX - kKindX - kGap));
        doc.text(kValueX, y, doc.fit(reais_text(item.value, '.'), kRight - kValueX));
        last = y;
        y -= kRowStep;
    }
    // The signature block never lies over the rows: a last row below its room moves it on.
    if (last < kLowestRowAboveSignature) doc.add_page();
}

std::string draw_statement(const Statement& s) {
    pdf::Document doc;
    doc.add_page();
    doc.set_font(Font::HelveticaBold, 16);
    doc.text(50, 800, doc.fit(s.clinic, kRight - 50));
    doc.set_font(Font::Helvetica, 10);
    doc.text(50, 785, doc.fit(s.period, kRight - 50));
    doc.line(50, 770, kRight, 770);
    doc.set_font(Font::HelveticaBold, 12);
    doc.text(50, 740, doc.fit_field("Profissional: ", s.name, "", kRight - 50));
    doc.text(50, 725, doc.fit_field("CPF/CRM: ", s.registration, "", kRight - 50));
    // The box spans 50 to 545 across, which is why the payout amount below is fitted to 545 and
    // not to kRight.
    doc.stroke_rect(50, 650, 495, 50);
    doc.set_font(Font::Helvetica, 10);
    doc.text(70, 680, "Produção Total");
    doc.text(250, 680, "Comissão (%)");
    doc.text(400, 680, "A REPASSAR");
    doc.set_font(Font::HelveticaBold, 12);
    doc.text(70, 665, doc.fit(reais_text(s.gross, '.'), 250 - 70 - kGap));
    doc.text(250, 665, doc.fit(s.percent, 400 - 250 - kGap));
    doc.text(400, 665, doc.fit(reais_text(s.payout, '.'), 545 - 400 - kGap));
    doc.set_font(Font::HelveticaBold, 10);
    doc.text(kDateX, 610, "Data");
    doc.text(kPatientX, 610, "Paciente");
    doc.text(kKindX, 610, "Proc.");
    doc.text(kValueX, 610, "Valor");
    draw_rows(doc, s.items);

    // Goes on whichever page draw_rows left current. With 33 rows the last one is at 115 and the
    // block still fits; with 34 it is at 100 and the block gets a new page.
    doc.line(50, kSignatureY, 250, kSignatureY);
    doc.line(300, kSignatureY, 500, kSignatureY);
    doc.set_font(Font::Helvetica, 8);
    doc.text(50, kCaptionY, "Assinatura Clínica");
    doc.text(300, kCaptionY, doc.fit_field("Assinatura: ", s.name, "", kRight - 300));
    return doc.bytes();
}

}  // namespace

Response gerar_repasse_v2(Request& req) {
    const Json body = req.json();
    const Json prof_id = value_or(body, "prof_id", nullptr);
    const Json mes = value_or(body, "mes", nullptr);
    const Json ano = value_or(body, "ano", nullptr);

    Connection conn = req.db().conectar(true);
    std::optional<Row> professional;
    if (!prof_id.is_null()) {
        professional = conn.fetch_one("SELECT * FROM profissionais WHERE id = ?", {prof_id});
    }
    const std::optional<Row> settings = clinic_settings(conn);
    // Decided before month and year are read, so an unknown professional gets the 404 even when
    // the month is invalid as well.
    if (!professional) {
        conn.close();
        return erro_reply("Profissional não encontrado", 404);
    }

    const std::int64_t month = whole_number(mes);
    const std::int64_t year = whole_number(ano);
    // These ranges also make the narrowing to int below lossless and keep the year within four
    // digits, so the day texts compare in calendar order.
    if (month < 1 || month > 12) throw std::invalid_argument("mês fora de 1 a 12");
    if (year < 1 || year > 9999) throw std::invalid_argument("ano fora de 1 a 9999");
    // From the year as read, so " 2025" or 2025.0 still bound the month.
    const std::string month_start =
        date_text({static_cast<int>(year), static_cast<int>(month), 1, 0, 0, 0});

    // Both bounds are inclusive, and DATE drops the time, so an appointment on the evening of the
    // last day counts. The join leaves out an appointment without a patient row, from the list and
    // from the payout alike.
    const Rows rows = conn.execute(
        "SELECT a.data_hora_inicio, p.nome as paciente, a.tipo, a.valor "
        "FROM agendamentos a JOIN pacientes p ON p.id = a.paciente_id "
        "WHERE a.profissional_id = ? AND a.status = 'Finalizado' "
        "AND DATE(a.data_hora_inicio) BETWEEN ? AND ? ORDER BY a.data_hora_inicio",
        {prof_id, month_start, month_end(year, month)});
    conn.close();

    const Row& prof = *professional;
    Statement s;
    s.clinic = settings_text(settings, "nome_clinica", "Clínica Médica");
    // Month and year are printed in the form they were sent, not as the whole numbers read from
    // them; the file name does the same.
    s.period = "Extrato de Repasse - Comp: " + text_form(mes) + "/" + text_form(ano);
    s.name = pdf::printed_text(prof["nome"]);
    s.registration = pdf::printed_text(prof["crm"]);
    if (s.registration.empty()) s.registration = pdf::printed_text(prof["cpf"]);
    for (const Row& row : rows) {
        s.items.push_back(item_of(row));
        s.gross += s.items.back().value;
    }
    const std::optional<double> commission = commission_if_set(prof["comissao"]);
    s.percent = percent_text(commission);
    // A gross of 1000 pays 400 at a commission of 40, and 500 when none is set.
    s.payout = s.gross * (commission.value_or(50) / 100.0);

    const std::string pdf_bytes = draw_statement(s);
    const std::string file_name =
        "Repasse_" + first_word(s.name) + "_" + text_form(mes) + "_" + text_form(ano) + ".pdf";
    return json_reply(
        Json{{"msg", "Ok"}, {"base64", base64(pdf_bytes)}, {"nome_arquivo", file_name}});
}

}  // namespace tavolin::finance
